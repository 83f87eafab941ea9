# corvane_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One test executable, registered with CTest as one test. Label "channel"
# marks the thread-heavy channel tests (also run under ThreadSanitizer);
# label "isolated" marks tests that may send beyond loopback and so run only
# inside a private network namespace.
function(corvane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    corvane_pass_program_paths(${T_NAME})
    corvane_share_network_namespace(${T_NAME} "${T_LABELS}")
endfunction()

# Every "isolated" test runs in the one private namespace of the ctest run,
# and some put interfaces and simulated printers into it. They take turns:
# a printer that one test puts on a veth pair must not answer the search of
# another (the window's start-up search would pick it up).
function(corvane_share_network_namespace name labels)
    if("isolated" IN_LIST labels)
        set_property(TEST ${name} PROPERTY RESOURCE_LOCK corvane-network-namespace)
    endif()
endfunction()

# The programs a test may start, by the paths the build gives them
# (tests/support/KvTestPrograms.h reads them).
function(corvane_pass_program_paths name)
    foreach(pair "CORVANE_TEST_CLI=corvane-cli" "CORVANE_TEST_SIM=corvane-printer-sim" "CORVANE_TEST_WINDOW=corvane")
        string(REPLACE "=" ";" parts ${pair})
        list(GET parts 0 variable)
        list(GET parts 1 target)
        if(TARGET ${target})
            set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "${variable}=$<TARGET_FILE:${target}>")
        endif()
    endforeach()
endfunction()
