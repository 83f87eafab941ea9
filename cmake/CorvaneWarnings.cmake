# Warnings on for the project's own code.
add_compile_options(-Wall -Wextra)
if(CORVANE_WERROR)
    add_compile_options(-Werror)
endif()
