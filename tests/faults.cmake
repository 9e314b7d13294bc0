# Fault tests: a helper process to kill or to hold a lock, and the tests driving it.
add_executable(fault_worker fault_worker.cpp fault_records.h)
target_link_libraries(fault_worker PRIVATE sarvish_lib gps_test_support)
function(gps_add_fault_test name)
  gps_add_test(${name} fault_support.h fault_records.h)
  target_compile_definitions(${name} PRIVATE
    FAULT_WORKER_PATH="$<TARGET_FILE:fault_worker>"
    GPS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} fault_worker)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
gps_add_fault_test(test_kill_mid_write)
gps_add_fault_test(test_disk_faults venlorm_lib sarvish_lib)
# The import tests reach the damaged-file kinds and the unprivileged user through here.
target_sources(test_import PRIVATE damaged_files.h fault_support.h)
target_compile_definitions(test_import PRIVATE FAULT_WORKER_PATH="$<TARGET_FILE:fault_worker>")
gps_add_fault_test(test_damaged_master venlorm_lib sarvish_lib)
gps_add_fault_test(test_state_fuzz sarvish_lib)
gps_add_fault_test(test_two_programs venlorm_lib sarvish_lib)
gps_add_fault_test(test_secrets_and_statements venlorm_lib sarvish_lib)
add_dependencies(test_secrets_and_statements sarvish venlorm)
target_compile_definitions(test_secrets_and_statements PRIVATE
  SARVISH_PATH="$<TARGET_FILE:sarvish>" VENLORM_PATH="$<TARGET_FILE:venlorm>")

# A statement text pasted from a value must not compile; the control shows the
# probe itself is sound. Both run the build, so never at the same time.
add_library(sql_literal_control OBJECT EXCLUDE_FROM_ALL sql_literal_probe.cpp)
target_link_libraries(sql_literal_control PRIVATE gps_core)
add_library(sql_literal_probe OBJECT EXCLUDE_FROM_ALL sql_literal_probe.cpp)
target_link_libraries(sql_literal_probe PRIVATE gps_core)
target_compile_definitions(sql_literal_probe PRIVATE PASTE_VALUE)
add_test(NAME sql_text_literal_control
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target sql_literal_control)
add_test(NAME sql_text_pasted_is_refused
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target sql_literal_probe)
set_tests_properties(sql_text_pasted_is_refused PROPERTIES WILL_FAIL TRUE)
set_tests_properties(sql_text_literal_control sql_text_pasted_is_refused PROPERTIES
  RESOURCE_LOCK build_tree TIMEOUT 300)
