add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Boost.Asio's coroutine machinery trips g++ 12's -Wmaybe-uninitialized in optimised
# builds on code we do not own.
# clang (the fuzz build) has no such warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
