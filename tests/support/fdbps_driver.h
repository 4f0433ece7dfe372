// fdbps_driver: a schema compiler's back-end calls, for tests. It reads
// classes in a line format of our own and drives the schema evolution back
// end (include/fdbps.h) through its C entry points in the documented order;
// it generates no code.
//
//   fdbps_driver BOOT KIND FILE [--kernel] [--nolock] [--fail-commit]
//
// BOOT is the federation's boot file, KIND the fdbps_begin kind (0 to 5),
// FILE the description. --kernel starts the kernel in the driver (with
// --nolock, locking off) and tells the back end so; without it the back
// end starts the kernel itself and --nolock is its noLock argument.
// --fail-commit makes every sync of the federation's system database file
// fail once the phases have handed the first class's type number back
// (just before they commit), so that the commit fails.
//
// Output: every error reported is printed as "error: TEXT" and every
// warning as "warning: TEXT" on standard output, as they come; information
// lines stay on standard error ("FVDDL: ..."). After the phases, "type S/C
// N" for every class line (the word of its type number), then "assoc
// S/C::x 0xWWWWWWWW" for every association with a number word. The exit
// status is 0 exactly when fdbps_end returned 1 (2: bad arguments or
// description).
//
// The description, one item a line; "#" starts a comment; words are
// separated by blanks; S/C names class C of schema S ("-/C": a null schema
// name, which the back end takes as "*"). Options are word=value or a flag.
//
//   class S/C [vtable] [type=N] [prev=OLD]
//       fdbps_begin_class: vtable sets addsVtable; type=N presets the
//       type-number word (0 when absent); prev= the previous name.
//   delete S/C
//       fdbps_delete_class.
//   base S/C [access=A] [virtual] [prev=OLD]
//       fdbps_add_class_base to the class begun last. A is public (the
//       default), protected, private, or a number.
//   member NAME TYPE [dims=D1,D2..] [class=S/C] [collection=N] [access=A]
//                    [default=V] [ignore] [prev=OLD]
//       fdbps_add_class_member. TYPE: int8 uint8 int16 uint16 int32 uint32
//       int64 uint64 float32 float64 pointer charptr funcptr embedded ref
//       shortref varray, or a type-kind number. default= is read by the
//       type (integers as integers, the float kinds as a double, passed as
//       the interface wants: a double for both float kinds).
//   assoc NAME S/C [inverse=NAME] [inline] [short] [many] [inversemany]
//                  [copy=N] [version=N] [lock=N] [delete=N] [access=A]
//                  [slot=W] [noslot] [prev=OLD]
//       fdbps_add_class_association to the class S/C: slot= presets the
//       number word (0 when absent), noslot passes no word.
//   end
//       fdbps_end_class (also implied by the next class line).
#ifndef FV_TESTS_SUPPORT_FDBPS_DRIVER_H
#define FV_TESTS_SUPPORT_FDBPS_DRIVER_H

#include <stdio.h>

namespace fvtest {

// Runs the driver on its arguments (argv[0] is the program name), writing
// its output to out; answers the exit status. Runs in the calling process:
// the back end's phases run once per process unless the caller clears the
// once-only flag first.
int fdbpsDriverRun(int argc, char **argv, FILE *out);

}  // namespace fvtest

#endif
