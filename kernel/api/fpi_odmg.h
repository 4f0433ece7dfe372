/*
 * fpi_odmg: the ODMG-style database class d_Database. Its members work on
 * the session's ODMG federation (fpiSessionData::odmgFDHandle): open and
 * close it, and name, find and rename objects in its scope. The ODMG form
 * of creation, `new(database) T`, is the allocator fpiODMGDatabaseNew
 * (fpi_new.h): it puts the object into the session's default database,
 * creating that database first when there is none.
 *
 * All state is the calling thread's current session.
 */
#ifndef FV_API_FPI_ODMG_H
#define FV_API_FPI_ODMG_H

#include "api/fpi_handle.h"

class d_Database {
public:
    /* The federation's open mode, as fvMode numbers it. */
    enum access_status { not_open = 0, read_only = 1, read_write = 2, exclusive = 2 };

    /* Opens the federation of the boot file as the session's ODMG
     * federation (and the session's federation); the result of the
     * federation handle's open. */
    int open(const char *bootFile, access_status status = read_write);
    /* Closes it; the result of the federation handle's close. */
    int close();
    /* Names the object in the federation's scope. A name already bound
     * there is refused with 352 and names nothing. */
    void set_object_name(const d_Ref_Any &object, const char *name);
    /* The object's name in the federation's scope, or null. */
    const char *get_object_name(const d_Ref_Any &object) const;
    /* The object of the name (a null identifier when there is none). */
    d_Ref_Any lookup_object(const char *name) const;
    /* Gives the object of the old name the new name instead (an object
     * has one name in a scope). A taken new name is refused with 352 and
     * changes nothing; a missing old name is signalled by the look-up. */
    void rename_object(const char *oldName, const char *newName);
};

#endif
