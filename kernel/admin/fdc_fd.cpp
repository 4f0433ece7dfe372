// The operations on a whole federated database and the queries around its
// lock server.
#include "admin/fdc_fd.h"

#include <string.h>

#include "names/fns.h"
#include "transactions/flm.h"

extern "C" {

int fdcCheckLS(const char *fdName, char *hostOut) {
    char host[fdcHostSize] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    const int status = fnsGetFdInfo(host, nullptr, nullptr, nullptr, nullptr, &fdNumber,
                                     &partition, &pageSize, nullptr, fdName);
    if (OnsToDcErr(status, nullptr, fdName) != fdcSuccess || host[0] == '\0') return 0;
    if (hostOut != nullptr) memcpy(hostOut, host, sizeof host);
    return flmIsLSActive(host) ? 1 : 0;
}

}  // extern "C"
