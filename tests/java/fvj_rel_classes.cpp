/*
 * Enters two classes that refer to each other, which takes three steps. RTarget is created and
 * saved without members to get its class number, RSource is built with ends that point to that
 * number, and RTarget is then found again for update and given the inverse ends. The kBiEnds table
 * drives both sides, so one row describes both halves of a pair. The first call that does not
 * return 1 ends the function with 0, when target or source may already be set, so the numbers
 * count only after a result of 1.
 */
#include "fvj_rel_classes.h"

#include <string>
#include <vector>

#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace {

// toMany describes the end on RSource and otherToMany its inverse on RTarget: many2 has 1 and 0,
// so back2 is to-one.
struct BiEnd {
    const char *name, *inverse;
    unsigned char toMany, otherToMany, inlineMode;
};

const BiEnd kBiEnds[] = {
    {"one1", "back1", 0, 0, ftiInlineNONE},         {"many2", "back2", 1, 0, ftiInlineNONE},
    {"one3", "back3", 0, 1, ftiInlineNONE},         {"many4", "back4", 1, 1, ftiInlineNONE},
    {"s2one", "backS2one", 0, 1, ftiInlineSHORT},   {"s3one", "backS3one", 0, 1, ftiInlineLONG},
    {"s2many", "backS2many", 1, 1, ftiInlineSHORT}, {"s3many", "backS3many", 1, 1, ftiInlineLONG},
};

struct UniEnd {
    const char *name;
    unsigned char toMany, inlineMode;
};

const UniEnd kUniEnds[] = {
    {"uni5", 0, ftiInlineNONE},  {"uni6", 1, ftiInlineNONE},    {"u2one", 0, ftiInlineSHORT},
    {"u3one", 0, ftiInlineLONG}, {"u2many", 1, ftiInlineSHORT}, {"u3many", 1, ftiInlineLONG},
};

}  // namespace

int fvjEnterRelationshipClasses(unsigned objectClass, unsigned &source, unsigned &target) {
    ftiSchemaRef star;
    if (star.find("*", fvcUpdate) != 1) return 0;
    {
        // Only named here: its members, physical inverse ends among them,
        // are added once RSource's ends exist, while it is still undefined.
        ftiClassRef c;
        if (c.create("RTarget", star, 0, 0) != 1) return 0;
        target = c->classNumber();
        if (c.save() != 1) return 0;
    }
    std::vector<unsigned> endIds;
    {
        ftiClassRef c;
        if (c.create("RSource", star, 0, 0) != 1) return 0;
        c->setClassType(ftiClassBASIC);
        ftiEmbeddedDesc super("fvObj", objectClass, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc label("label", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        if (c->addMemberAfter(super, 0u, 0) != 1 || c->addMemberAfter(label, 0u, 0) != 1) return 0;
        for (const BiEnd &e : kBiEnds) {
            ftiBiAssocDesc d(e.name, 0, target, 0, 0, ftiDirEND1, e.toMany, e.otherToMany,
                             e.inlineMode, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
            if (c->addMemberAfter(d, 0u, 0) != 1) return 0;
        }
        for (const UniEnd &e : kUniEnds) {
            ftiUniAssocDesc d(e.name, 0, target, e.toMany, e.inlineMode, 1, 1, 0, 0, ftiVisPUBLIC,
                              0, 0);
            if (c->addMemberAfter(d, 0u, 0) != 1) return 0;
        }
        // Read back in table order, so that endIds[i] is the member number of row i; the inverse
        // loop below relies on that.
        for (const BiEnd &e : kBiEnds) endIds.push_back(c->member(e.name).memberID());
        source = c->classNumber();
        if (c.save() != 1) return 0;
    }
    ftiClassRef t;
    if (t.find("RTarget", star, 0, ftiAccessUPDATE) != 1) return 0;
    t->setClassType(ftiClassBASIC);
    ftiEmbeddedDesc super("fvObj", objectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc tag("tag", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    if (t->addMemberAfter(super, 0u, 0) != 1 || t->addMemberAfter(tag, 0u, 0) != 1) return 0;
    // The two flags change places here, as each end is described from its own class: one3 has 0
    // and 1, so back3 is built with toMany 1 and otherToMany 0.
    for (size_t i = 0; i < sizeof kBiEnds / sizeof kBiEnds[0]; ++i) {
        const BiEnd &e = kBiEnds[i];
        // The inverse of an inline end is stored inline too, with the same
        // width: the object manager keeps both ends in the objects.
        ftiBiAssocDesc d(e.inverse, 0, source, 0, endIds[i], ftiDirEND2, e.otherToMany, e.toMany,
                         e.inlineMode, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
        if (t->addMemberAfter(d, 0u, 0) != 1) return 0;
    }
    return t.save() == 1 ? 1 : 0;
}
