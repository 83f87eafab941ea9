# CORVANE_SANITIZE: empty, "address,undefined" or "thread".
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...)")
if(CORVANE_SANITIZE)
    add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${CORVANE_SANITIZE})
endif()
