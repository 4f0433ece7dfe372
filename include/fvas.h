/*
 * fvas: the schema metaobject library of libfvas (namespace fvas): one
 * include for the whole set.
 *
 * Each module's header is its interface and documentation; this header
 * only names them, so that a user includes one file and links libfvas.
 */
#ifndef FV_FVAS_H
#define FV_FVAS_H

/* ---- Errors and exceptions (module fasev_error) ---- */
#include "fasev_error.h"

/* ---- Session state and translations (module fasev_session) ---- */
#include "fasev_session.h"

/* ---- Numeric and string values (module fasev_value) ---- */
#include "fasev_value.h"

/* ---- Lists, iterators and list cells (module fasev_list) ---- */
#include "fasev_list.h"

/* ---- Type-manager lock block and clean-up guards (module fasev_guard) ---- */
#include "fasev_guard.h"

/* ---- Metaobjects, type descriptors and properties (module fasev_meta) ---- */
#include "fasev_meta.h"

/* ---- Class metaobjects, positions, iterators (module fasev_class) ---- */
#include "fasev_class.h"

/* ---- Modules: loading the stored schema, look-ups (module fasev_module) ---- */
#include "fasev_module.h"

/* ---- Proposed classes, base classes and properties (module fasev_proposal) ---- */
#include "fasev_proposal.h"

/* ---- Reflective objects: class objects, VArrays, relationships (module fasev_object) ---- */
#include "fasev_object.h"

#endif
