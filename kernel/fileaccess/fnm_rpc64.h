/*
 * fnm_rpc64: the 64-bit XDR value of the NFS version 3 protocol.
 *
 * Every 64-bit quantity of NFS version 3 (offsets, sizes, file ids,
 * cookies) is held in memory as two unsigned 32-bit words, high word
 * first, the order of fnmFileOffset, and travels as two XDR unsigned
 * integers in that order, which is the XDR encoding of an unsigned hyper.
 * Plain C: the generated protocol routines include it.
 */
#ifndef FV_FILEACCESS_FNM_RPC64_H
#define FV_FILEACCESS_FNM_RPC64_H

#include <stdint.h>
#include <rpc/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct our64bitint {
    uint32_t high;
    uint32_t low;
} our64bitint;

/* Encodes or decodes the two words, high first. Decoding stores them only
 * when both were read, so a short reply leaves the value as it was.
 * Freeing does nothing and succeeds. */
bool_t xdr_our64bitint(XDR *xdrs, our64bitint *value);

#ifdef __cplusplus
}
#endif

#endif
