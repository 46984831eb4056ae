/*
 * Classifies an exception by rethrowing it and seeing which handler catches it.
 */
#include "runtime/Cancelled.h"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

namespace velmora {

bool isCancellation(const std::exception_ptr& error) noexcept
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted
            || failure.code() == boost::asio::experimental::error::channel_cancelled;
    } catch (...) {
        // Without this handler, another exception type would leave a noexcept function and
        // terminate the program.
        return false;
    }
}

} // namespace velmora
