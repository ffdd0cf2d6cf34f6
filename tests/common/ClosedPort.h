#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>

namespace testing {

// A loopback port on which nobody listens: a connection to it is refused at once. It stays
// bound (never listening) for the whole process, so that no server of a test running meanwhile
// can take it.
inline quint16 closedPort()
{
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return quint16(0);
        return quint16(ntohs(address.sin_port));
    }();
    return port;
}

} // namespace testing
