add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Boost.Asio's coroutine machinery trips g++ 12's -Wmaybe-uninitialized in optimised
# builds on code we do not own.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)

if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
