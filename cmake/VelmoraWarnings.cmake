add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Boost.Asio's coroutine machinery trips g++ 12's -Wmaybe-uninitialized in optimised
# builds on code we do not own, and -Wmismatched-new-delete once a coroutine's ramp is
# inlined (optimised builds only): asio's frame allocator (aligned_alloc, released by its
# own sized delete) is reported as a mismatched pair.
# clang (the fuzz build) has no such warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
    add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-mismatched-new-delete>)
endif()

if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    # Asio keeps freed coroutine frames and handlers in a per-thread cache and hands them
    # out again, out of AddressSanitizer's sight: a frame resumed after its end would read
    # another's memory instead of being reported.
    add_compile_definitions(BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING)
    add_link_options(-fsanitize=address,undefined)
endif()

# The sanitised test tree (make test, CI) treats every warning as an error, so a new one
# is fixed where it appears instead of scrolling past.
option(VELMORA_WERROR "Treat warnings as errors" OFF)
if(VELMORA_WERROR)
    add_compile_options(-Werror)
endif()
