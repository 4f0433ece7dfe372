/*
 * fv.h: the C++ programming interface for applications.
 *
 * Including it starts the kernel from the including unit's static
 * initialisation (fpiProcessInit, once per process), so handles may be
 * made in static constructors before fvInit is called. Programs link
 * libfvcxx.
 */
#ifndef FV_H
#define FV_H

#include "api/fpi_err.h"
#include "api/fpi_handle.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "api/fvapi.h"

#endif
