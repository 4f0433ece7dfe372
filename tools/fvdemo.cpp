// The main job, run by `make demo` on a scratch directory: starts the
// kernel's process layer, works in a second session on another thread and
// shows what the session's default error handler prints.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/fcm.h"
#include "platform/feh.h"

static const fvError demoWarning = {
    1000001, "Demonstration warning from session %u: the scratch directory is \"%s\"."};

static const char *scratch = ".";

static void *sessionThread(void *) {
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    printf("thread: working in session %u\n", fcmSessionIdGet(session));
    fflush(stdout);
    fciSignal(fvErrorLevelWarning, &demoWarning, nullptr, fcmSessionIdGet(session), scratch);
    // Ending the thread detaches the session, which then destroys itself.
    return nullptr;
}

int main(int argc, char **argv) {
    if (argc > 1) scratch = argv[1];
    fehProcessInit();
    fcmSession *initial = fcmSessionInitialGet();
    printf("process started; initial session %u\n", fcmSessionIdGet(initial));
    fflush(stdout);

    pthread_t thread;
    if (pthread_create(&thread, nullptr, sessionThread, nullptr) != 0) {
        fprintf(stderr, "fvdemo: cannot start a thread\n");
        return 1;
    }
    pthread_join(thread, nullptr);

    fehSessionData *errors = fehSessionDataGetFunction();
    printf("initial session has seen %u errors; done\n", errors ? errors->count : 0u);
    fcmProcessTermAll();
    return 0;
}
