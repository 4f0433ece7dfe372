// Plays the lock client hearing of a reconnection: calls the callback the
// storage manager registered with the real lock client (no path of the
// client itself calls it).
#include "doubles.h"
#include "transactions/flm_session.h"

namespace fvdouble {
void reconnectLockServer() {
    flmSessionData *s = flmSession();
    if (s != nullptr && s->reconnect != nullptr) s->reconnect();
}
}  // namespace fvdouble
