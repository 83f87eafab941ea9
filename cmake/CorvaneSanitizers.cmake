# CORVANE_SANITIZE: empty, "address,undefined" or "thread".
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...)")
if(CORVANE_SANITIZE)
    add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${CORVANE_SANITIZE})
endif()

# Fuzz targets need clang's libFuzzer; everything they link is instrumented
# for coverage, so the libraries are built with fuzzer-no-link.
option(CORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(CORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "CORVANE_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# corvane_link_tsan_qt5_suppressions(TARGET): under ThreadSanitizer, links
# the suppressions for Qt 5's own cross-thread handoff (see the file) into a
# program that runs a WorkController; nothing otherwise.
function(corvane_link_tsan_qt5_suppressions target)
    if(NOT CORVANE_SANITIZE MATCHES "thread")
        return()
    endif()
    if(NOT TARGET kvtsanqt5)
        add_library(kvtsanqt5 OBJECT ${PROJECT_SOURCE_DIR}/cmake/KvTsanQt5Suppressions.cpp)
    endif()
    target_link_libraries(${target} PRIVATE kvtsanqt5)
endfunction()
