// The one header through which our code includes Asio and Beast.
#pragma once

// Asio's awaitable.hpp uses std::exchange without including <utility> under g++ 12 in C++23.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
