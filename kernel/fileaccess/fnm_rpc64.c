/* The 64-bit XDR value of NFS version 3; part of the protocol library, so
 * that the generated routines that use it are complete by themselves. */
#include "fileaccess/fnm_rpc64.h"

bool_t xdr_our64bitint(XDR *xdrs, our64bitint *value) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: return xdr_u_int(xdrs, &value->high) && xdr_u_int(xdrs, &value->low);
    case XDR_DECODE: {
        /* Both words are read before either is stored. */
        u_int high = 0, low = 0;
        if (!xdr_u_int(xdrs, &high) || !xdr_u_int(xdrs, &low)) return FALSE;
        value->high = high;
        value->low = low;
        return TRUE;
    }
    case XDR_FREE: return TRUE;
    }
    return FALSE;
}
