#pragma once
// Connections beyond the connection caps (included by the server only). Each is told that the
// server is busy, in the form its request asks for (the options' busy answer, 503 with
// Retry-After), and closed; none reaches the handler or waits for a worker.
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "platform/http/connection.h"
#include "platform/http/connection_limits.h"

namespace nb::http {

// Reads the request head, for a short while and only a little of it, answers and closes.
// Holds its place in the overflow reserve until then.
void answerOverflow(boost::asio::ip::tcp::socket socket, const ServerContext& context,
                    ConnectionLimits::Ticket ticket);

// For when the overflow reserve is spent too: answers from what the client has sent so far
// and closes at once, so that the descriptor is free again straight away.
void refuseAtOnce(boost::asio::ip::tcp::socket socket, const ServerContext& context);

// Whether the client's request line (which tells its path) has arrived, looked at without
// taking it; also true when the client can send nothing more.
bool requestLineArrived(boost::asio::ip::tcp::socket& socket);

// The bytes of the busy answer to a client that has sent `received`: the options' busy answer
// when that holds a whole request head, or at least a whole request line, so that the path is
// known; the plain 503 otherwise; always "Connection: close".
std::string overflowAnswer(const ServerContext& context, std::string_view received,
                           const std::string& remote_addr);

}  // namespace nb::http
