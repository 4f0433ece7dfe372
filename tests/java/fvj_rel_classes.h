// The classes of the relationship programs: RTarget (tag int32 and the
// inverse ends) and RSource (label int32 and one end of every kind):
//   one1 <-> RTarget.back1    bidirectional to-one / to-one
//   many2 <-> RTarget.back2   to-many / to-one
//   one3 <-> RTarget.back3    to-one / to-many
//   many4 <-> RTarget.back4   to-many / to-many
//   uni5, uni6               unidirectional to-one and to-many
//   s2one, s3one <-> RTarget.backS2one, backS3one   inline to-one ends
//                            (short and full identifiers) / to-many
//   s2many, s3many <-> RTarget.backS2many, backS3many   inline to-many /
//                            to-many
//   u2one, u3one, u2many, u3many   unidirectional inline ends
// The inverse ends of inline ends are inline with the same width.
// Entered into schema "*" with fvObj (class objectClass) as their base.
#ifndef FV_TESTS_JAVA_FVJ_REL_CLASSES_H
#define FV_TESTS_JAVA_FVJ_REL_CLASSES_H

/* 1 with both class numbers set, 0 on failure. */
int fvjEnterRelationshipClasses(unsigned objectClass, unsigned &source, unsigned &target);

#endif
