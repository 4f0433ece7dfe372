/*
 * fv.h: the C++ programming interface for applications.
 *
 * Including it starts the kernel from the including unit's static
 * initialisation (fpiProcessInit, once per process), so handles may be
 * made in static constructors before fvInit is called. Programs link
 * libfv. The kernel's own units do not include this header: loading libfv
 * alone starts nothing, so programs that drive the kernel's modules one by
 * one start what they need themselves.
 */
#ifndef FV_H
#define FV_H

#include "api/fpi_ap.h"
#include "api/fpi_assoc.h"
#include "api/fpi_cont.h"
#include "api/fpi_convert.h"
#include "api/fpi_date.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_gen.h"
#include "api/fpi_handle.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_java.h"
#include "api/fpi_map.h"
#include "api/fpi_init.h"
#include "api/fpi_itr.h"
#include "api/fpi_lookup.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_objops.h"
#include "api/fpi_odmg.h"
#include "api/fpi_predef.h"
#include "api/fpi_trans.h"
#include "api/fpi_varray.h"
#include "api/fpi_xa.h"
#include "api/fvapi.h"

/* One per unit that includes this header. */
static fpiProcessInitTermClass fpiProcessInitTermVariable;

#endif
