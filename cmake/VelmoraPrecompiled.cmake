# Precompiled headers: nlohmann/json, the Asio coroutine headers and Boost.URL are parsed
# by nearly every unit of the core, the stand-in and the tests; parsing them once per
# target instead of once per unit is most of what a clean build saves.
#
#   velmora_precompile(<target>)        the target gets its own precompiled header
#   velmora_precompile(<target> REUSE)  the target reuses velmora_test_support's (same flags)
option(VELMORA_PRECOMPILE "Use precompiled headers" ON)

set(VELMORA_PRECOMPILED_HEADERS
    <chrono>
    <functional>
    <memory>
    <optional>
    <string>
    <string_view>
    <vector>
    <nlohmann/json.hpp>
    <boost/asio/any_io_executor.hpp>
    <boost/asio/awaitable.hpp>
    <boost/asio/co_spawn.hpp>
    <boost/asio/post.hpp>
    <boost/asio/this_coro.hpp>
    <boost/asio/use_awaitable.hpp>
    <boost/url/url.hpp>)

function(velmora_precompile target)
    if(NOT VELMORA_PRECOMPILE)
        return()
    endif()
    cmake_parse_arguments(ARG "REUSE" "" "" ${ARGN})
    if(ARG_REUSE AND TARGET velmora_test_support)
        get_target_property(type velmora_test_support TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            target_precompile_headers(${target} REUSE_FROM velmora_test_support)
            return()
        endif()
    endif()
    target_precompile_headers(${target} PRIVATE ${VELMORA_PRECOMPILED_HEADERS})
endfunction()
