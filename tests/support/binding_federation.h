/*
 * binding_federation: the scratch federations the binding tests' helper
 * programs make, as an application's schema step would: a boot file
 * DIR/STEM.boot, the system database DIR/STEM.fdb and its journals in DIR,
 * 8 KB pages, no lock server (the federation is made before any runs).
 */
#ifndef FV_TESTS_SUPPORT_BINDING_FEDERATION_H
#define FV_TESTS_SUPPORT_BINDING_FEDERATION_H

#include <functional>
#include <string>

#include "fv.h"

/* The number fvObj is described under in schema "*". */
constexpr unsigned fvtObjectClass = 1001;

/* fvObj described in schema "*" (created when the schema lacks it), in the
 * caller's transaction. */
bool fvtDescribeObjectClass();

/* Starts the kernel, makes the federation and, in its first transaction,
 * describes fvObj and then runs describe (null: nothing more), and commits.
 * boot gets the boot file's path. Null when done, else the step that
 * failed. */
const char *fvtMakeBindingFederation(const std::string &dir, const char *stem,
                                     const std::function<bool()> &describe, std::string &boot);

/* In a transaction of its own: the database "people" with the hashed
 * container "maps" and, unless greeter is null, a plain object in it named
 * "greeter" in the federation's scope. Null when done, else the step that
 * failed. */
const char *fvtMakePeopleMaps(const std::string &boot, fvId &container, fvId *greeter);

#endif
