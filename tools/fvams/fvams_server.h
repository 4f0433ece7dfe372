// The data server program's server: it listens for data-server clients,
// runs the connect exchange and serves every data-server request through
// libfvams, one thread per connection.
#ifndef FV_TOOLS_FVAMS_SERVER_H
#define FV_TOOLS_FVAMS_SERVER_H

#include <stdint.h>

#include <string>
#include <vector>

struct FvamsOptions {
    std::vector<std::string> roots; // served directories
    int port = -1;                  // -1: the "fvams-3" service port; 0: any free port
    std::string stateDir = ".";     // where the view table "fvams.VPL" lives
    std::string logFile;            // empty: standard error
    // The address listened on ("*": every one).
    std::string listen = "127.0.0.1";
    // The shared key's file (empty: the setting KEY_FILE); without one,
    // clients of other hosts are refused.
    std::string keyFile;
    // The addresses counted as this host (empty: the setting
    // LOCAL_ADDRESSES, else loopback and the connection's own address).
    std::string localAddresses;
    // The account to serve as; needed when started as root.
    std::string user;
    // The largest file a resynchronisation copies; 0: no limit.
    uint64_t maxResyncSize = 16ull << 30;
    // Seconds any wait on a peer may last: a message once begun, the first
    // request of a new connection, each answer of a resynchronisation's
    // target.
    int peerTimeout = 10;
    // Connections served at once; others are refused at once.
    unsigned maxConnections = 256;
    // Seconds a connection with nothing open may stay silent; 0: no limit.
    int idleTimeout = 300;
};

// Parses the command line; false with a message in error.
bool fvamsParseOptions(int argc, char **argv, FvamsOptions &options, std::string &error);

// Runs the server until a stop request or SIGTERM; the exit status.
int fvamsRun(const FvamsOptions &options);

#endif
