# Fault tests: a helper process to kill or to hold a lock, and the tests driving it.
add_executable(fault_worker fault_worker.cpp fault_records.h)
target_link_libraries(fault_worker PRIVATE sarvish_lib)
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
