// The one translation unit that compiles Boost.Asio and its SSL layer
// (BOOST_ASIO_SEPARATE_COMPILATION is set for the whole build).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
