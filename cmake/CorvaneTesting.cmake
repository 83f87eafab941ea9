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
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVANE_TOOLS_DIR=${CMAKE_BINARY_DIR}/tools")
endfunction()
