# A throwaway PostgreSQL server for the tests that need one, in GPS_TEST_CLUSTER
# (set at the top): started before them, stopped and deleted after them. They reach
# it through GPS_TEST_SERVER, its superuser's connection string; tests that stop a
# server start one of their own.
add_test(NAME pg_server_start
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/pg_test_server.sh start ${GPS_TEST_CLUSTER})
add_test(NAME pg_server_stop
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/pg_test_server.sh remove ${GPS_TEST_CLUSTER})
set_tests_properties(pg_server_start PROPERTIES FIXTURES_SETUP pg_server TIMEOUT 120)
set_tests_properties(pg_server_stop PROPERTIES FIXTURES_CLEANUP pg_server TIMEOUT 120)
target_sources(gps_test_support PRIVATE server_support.cpp server_support.h)
target_compile_definitions(gps_test_support PRIVATE GPS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
function(gps_add_server_test name)
  gps_add_test(${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED pg_server)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "GPS_TEST_SERVER=${GPS_TEST_SERVER}")
endfunction()

gps_add_server_test(test_catalogue_backends)
# Both programs' windows on the server, once each, and the real programs.
gps_add_server_test(test_server_windows)
target_link_libraries(test_server_windows PRIVATE venlorm_lib sarvish_lib)
add_dependencies(test_server_windows sarvish venlorm)
target_compile_definitions(test_server_windows PRIVATE
  SARVISH_PATH="$<TARGET_FILE:sarvish>" VENLORM_PATH="$<TARGET_FILE:venlorm>")
# What changed and undo on both backends, and the roles' rights on the server.
gps_add_server_test(test_history other_tool.h)
target_link_libraries(test_history PRIVATE venlorm_lib sarvish_lib PkgConfig::SQLCIPHER)
target_compile_definitions(test_history PRIVATE SQLITE_HAS_CODEC)
# 修改 over another desk's change, with the real boxes, on the file and the server.
gps_add_server_test(test_two_desks)
target_link_libraries(test_two_desks PRIVATE venlorm_lib)
# The server restarted, stopped and killed under both programs: a server of the
# test's own.
gps_add_server_test(test_server_faults)
target_link_libraries(test_server_faults PRIVATE venlorm_lib sarvish_lib)
# The schema's numbered steps, from each earlier step, on the file and the server.
gps_add_server_test(test_schema_steps other_tool.h)
target_link_libraries(test_schema_steps PRIVATE PkgConfig::SQLCIPHER)
target_sources(test_schema_steps PRIVATE fault_support.h)
target_compile_definitions(test_schema_steps PRIVATE SQLITE_HAS_CODEC FAULT_WORKER_PATH="")
