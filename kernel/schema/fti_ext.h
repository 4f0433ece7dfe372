/*
 * fti_ext: the run-time schema update and the schema purge.
 *
 * The type tables are loaded from the stored schema once per process
 * (ftm_load.h). When a running program evolves the schema (the schema
 * metaobject library, the language bindings adding classes), ftiExt brings
 * the new and changed class versions into the tables without a restart,
 * keeps the tables' subclass lists right, and takes classes out again: out
 * of the tables only, or with every object of the class and its stored
 * description. The purge rewrites the stored schema after objects have been
 * brought up to date: the old versions of evolved classes and the change
 * records between them are deleted, references to them elsewhere in the
 * schema are redirected to the latest versions, and each purged class is
 * named by the shape number of its one remaining version.
 *
 * Every operation answers 1 for success and 0 for a failure signalled with
 * its ftie or ftme record (a class that is not there: the pending warning
 * of the class handle). A failed update, removal or purge leaves the
 * stored schema as far as it got: the caller's transaction decides.
 *
 * Entries taken out of the tables are not freed (ftmRemoveEntry): other
 * sessions may still hold them.
 */
#ifndef FV_SCHEMA_FTI_EXT_H
#define FV_SCHEMA_FTI_EXT_H

#include <stdint.h>

#include "api/fpi_fd.h"
#include "api/fpi_varray.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "types/ftm.h"

/* The shape numbers a run-time update brought into the tables, so that the
 * caller can take them out again (ftiExt::removeFromRuntimeSchema): each
 * shape once, then a 0 after the last; the array grows by 10 elements when
 * it is full (or empty). */
struct UpdateList {
    fpiVArray<unsigned> shapes;
    unsigned count = 0;
};

class ftiExt {
public:
    /* ---- Bringing classes into the tables ---- */

    /* One class version into the tables unless its entry is there and
     * initialised already (then 1 at once). With a list, the shape is added
     * to it after success. By class number: the newest shape of the class
     * (0 when it is not found). */
    static int updateRuntimeSchema(ftiClassRef &cls);
    static int updateRuntimeSchema(unsigned classNumber);
    static int updateRuntimeSchema(ftiClassRef &cls, UpdateList &list);
    static int updateRuntimeSchema(unsigned classNumber, UpdateList &list);

    /* Every version of an evolved class into the tables, the first version
     * first (each through updateEvolvedInCache). With a list, every
     * version's shape is added to it. A schema whose classes cannot be
     * walked is ftmeSchemaIter (level 3) and 0. */
    static int activateEvolvedSchema(ftiClassRef &cls);
    static int activateEvolvedSchema(unsigned classNumber);
    static int activateEvolvedSchema(ftiClassRef &cls, UpdateList &list);
    static int activateEvolvedSchema(unsigned classNumber, UpdateList &list);

    /* Loads the class version into the tables unconditionally, lays its
     * entry out and puts it on the subclass list of each of its base
     * classes' entries. A failed load is ftieLOAD_CLASS_FAILED (level 3). */
    static int activateEvolvedClass(ftiClassRef &cls, ftiSchemaRef &schema);
    /* One version of activateEvolvedSchema: an entry already laid out only
     * loses its latest mark when the version has a newer one; otherwise the
     * version's association entries are taken out of the association table
     * and the version is loaded (activateEvolvedClass). */
    static int updateEvolvedInCache(ftiClassRef &cls, ftiSchemaRef &schema);

    /* ---- Lists ---- */

    /* The shape into the list, once. 1, or 0 for shape 0 or no memory. */
    static int addToUpdateList(UpdateList &list, unsigned shape);
    /* The shape's entry first on the base's subclass list (a new list one
     * longer; the old one freed); a shape listed already changes nothing.
     * 0 for a null base, shape 0 or a shape without entry. */
    static int addToDerivedList(ftmEntry *base, unsigned shape);
    /* Takes the shape off the base's subclass list (the later entries move
     * down). 0 for a null base or a shape not on the list. */
    static int removeFromDerivedList(ftmEntry *base, unsigned shape);

    /* ---- Taking classes out ---- */

    /* Off the subclass list of every base class that has an entry (a base
     * whose list lacks it fails the operation), then removeFromRuntime. The
     * list form removes each listed shape's class; the first failure ends
     * it. */
    static int removeFromRuntimeSchema(ftiClassRef &cls);
    static int removeFromRuntimeSchema(UpdateList &list);
    /* The class version's entry out of the tables (ftmRemoveEntry). */
    static int removeFromRuntime(ftiClassRef &cls);
    /* Deletes every object of the class in the federated database with
     * propagation, then each class that embeds it and the class itself from
     * the tables and the stored schema. */
    static int removePersType(ftiClassRef &cls, fpiHandle<fvFDObj> &fd);
    /* Deletes every object whose type number is the class number, with
     * propagation along its associations; the session's handles on the
     * deleted objects are cleared. An object that cannot be opened for
     * update is ftieCOULDNT_OPEN_FOR_DEL (level 3); the objects deleted
     * before stay deleted in the transaction. */
    static int removeObjects(unsigned classNumber, fpiHandle<fvFDObj> &fd);
    /* The class's names out of its schema's scopes, then its stored members
     * and its description deleted. A class with an association member is
     * refused (ftieHAS_ASSOCS_NO_DEL, level 2) and left as it was. */
    static int removeFromTMI(ftiClassRef &cls);

    /* ---- The purge ---- */

    /* Deletes every stored member of the version and its description; the
     * handle then denotes nothing. */
    static int removeShape(ftiClassRef &cls);
    /* Deletes every change detail of the class-change record and the
     * record; 0 when its details cannot be walked. */
    static int purgeChangeInfo(fpiHandle<ftiClassChangeInfo> &change);
    /* Frees the description's transient member list and clears it. */
    static int zeroMembersTVArray(ftiClassRef &cls);
    /* Records, for every evolved class of the schema, its old numbers with
     * the shape of its latest version, and its intermediate versions. In
     * schema "*" classes numbered up to 999999 are left out unless
     * includeSystem is set. 0 when the classes cannot be walked. */
    static int collectSchemaPurgeData(ftiSchemaRef &schema, unsigned char includeSystem);
    /* Redirects the members of the versions that stay to the latest
     * versions, then deletes the old versions (and, with purgeDeleted, the
     * latest versions marked deleted) with their change records; a first
     * version's latest version is then named by its own shape number. */
    static int purgeSchemaByRef(ftiSchemaRef &schema, unsigned char purgeDeleted,
                                unsigned char includeSystem);
    /* The whole purge: the schema-change summary deleted, every schema's
     * data collected, then every schema purged; the schema marked purged
     * (ftm_schema_was_purged). 1 when both walks over the schemas could
     * start. One purge runs at a time in the process. */
    static int purgeSchema(unsigned char purgeDeleted, unsigned char includeSystem);
};

/* purgeSchema(0, 0). */
int ftiPurgeSchema();

#endif
