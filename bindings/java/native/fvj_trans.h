/*
 * fvj_trans: the natives of transactions and XA transactions, and the two
 * pieces of them that stand alone: building an XA identifier from the
 * Java side's three values, and the recover loop.
 *
 * A Java transaction holds the address of its native fvTrans as a jlong.
 * The XA natives run the XA calls of the kernel's switch on the calling
 * thread's session, with resource manager 0, and return the kernel's XA
 * code unchanged.
 */
#ifndef FV_BINDINGS_JAVA_FVJ_TRANS_H
#define FV_BINDINGS_JAVA_FVJ_TRANS_H

#include <jni.h>

#include "fv.h"
#include "api/fpi_xa.h"

/* The XID of formatID, gtrid and bqual. Each part must be a Java byte
 * array of at most 64 bytes: a null or longer part throws
 * FervRuntimeException (the first refusal only, when both parts are bad)
 * and leaves xid untouched. True when built. */
bool constructXID(JNIEnv *env, XID *xid, jint formatID, jbyteArray gtrid, jbyteArray bqual);

/* The scan calls of the recover loop: the first one (with TMSTARTRSCAN)
 * and the continuation (with TMNOFLAGS), both of the XA recover entry's
 * form. */
typedef int (*jfvRecoverScan)(XID *xids, long count, int rmid, long flags);
/* Receives one XID the scan found. */
typedef void (*jfvRecoverReport)(const XID &xid, void *context);

/* The places of one scan call. */
enum { jfvRecoverBatch = 15 };

/* Reports every prepared branch: first(15 places, rmid 0, TMSTARTRSCAN),
 * and while a call filled all 15 places, more(15, 0, TMNOFLAGS). The
 * count reported, or the first call's negative result; a continuation's
 * error ends the loop unreported. */
int jfvRecoverAll(jfvRecoverScan first, jfvRecoverScan more, jfvRecoverReport report,
                  void *context);

/* The switch the last jfvXATrans_init stored, null before it. */
xa_switch_t *jfvStoredXASwitch();

#endif
