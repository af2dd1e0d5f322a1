# vask-tcmu-handler (tcmu_handler.cpp): serves the simulator's enclosure
# processor to a guest kernel through TCMU. The test build makes it for the
# test on a real kernel, the benchmark build for the benchmark in that guest;
# either way it lands in <build>/tests/real_kernel, where run.sh looks.
if(NOT TARGET vask-tcmu-handler)
    add_executable(vask-tcmu-handler ${CMAKE_CURRENT_LIST_DIR}/tcmu_handler.cpp)
    target_link_libraries(vask-tcmu-handler PRIVATE vask_platform)
    # <linux/target_core_user.h> returns an integer as an enum in its inline
    # helpers, which is C: a system header's, so permissive C++ takes it silently.
    target_compile_options(vask-tcmu-handler PRIVATE -fpermissive)
    set_target_properties(vask-tcmu-handler PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/real_kernel)
endif()
