// Error records of the type manager and the schema interface, and the
// pending warning and error.
#include "types/ftm_err.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/feh.h"
#include "platform/fnl.h"
#include "types/ftm.h"

extern "C" {

// The messages stay one a line, however long.
// clang-format off
const fvError ftmeOutOfMemory = {1101, "Out of Memory"};
// Each record is initialised as number first, then printf-style text. A const object at namespace
// scope has internal linkage in C++ unless an earlier declaration says extern, so a new record
// also needs its extern line in the header; without it other files could not link to it.
const fvError ftmeDuplicateClassEntry = {1102, "Internal Error: Class number %d already in type table"};
const fvError ftmeDuplicateAssocEntry = {1103, "Internal Error: Assoc number %d already in assoc table"};
const fvError ftmeCantOpenAlignDescs = {1104, "Internal Error: Cannot open field aligns varray on class number %d"};
// The "%d" here and in the other records is read as an int, so a caller with a wider integer has
// to convert it before passing it through variable arguments.
const fvError ftmeDanglingStruct = {1105, "Internal Error: Dangling reference to sub-structure %d"};
const fvError ftmeSchemaIter = {1106, "Internal Error: trouble in iterating over schema declarations"};
const fvError ftmeCantInit = {1107, "Internal Error: Can't initialize the type tables"};
const fvError ftmeAlreadyLoaded = {1108, "Internal Error: Second Federated Database loaded in a single session"};
const fvError ftmeNotLoaded = {1109, "Attempt to access schema before it has been loaded"};
const fvError ftmeTooManyUnLocks = {1110, "ftmSchemaUnlock was called more times that ftmSchemaLock"};
const fvError ftmeCorruptSchema = {1111, "Internal Error: The schema is corrupted or very obsolete"};
const fvError ftmeBadConvertArch = {1112, "Unknown machine type passed to ftmConvert"};
const fvError ftmeNoEntry = {1113, "No entry for type number in schema"};
const fvError ftmeConversionError = {1114, "Internal Error: unexpected error from data conversion routine"};
const fvError ftmeProgLength = {1115, "Internal Error: Mismatch between computed and actual conv_prog length"};
const fvError ftmeOffsetsLength = {1116, "Internal Error: Mismatch between computed and actual offsets length"};
const fvError ftmeNoSuchVarray = {1117, "Internal Error: ftmConvertVarray called on non-existent varray"};
const fvError ftmePitchAssert = {1118, "Internal Error: Varray pitch changed in ftmConvertVarray"};
const fvError ftmeStructFound = {1119, "Internal Error: Struct type passed to get_data_type"};
const fvError ftmeInternalProgN = {1120, "Internal Error: Conversion requested for type (%d) with no aligns"};
const fvError ftmeAlignsLength = {1121, "Internal Error: Mismatch between computed and actual aligns length"};
const fvError ftmeCantOpenName = {1122, "Internal Error: Cannot open name varray on class"};
// Takes two ints, the program's version first and the database's second. The text holds a line
// break and a tab, so with 5 and 4 it prints "... Version 5," and then an indented second line
// ending in "Version 4".
const fvError ftmeIncompatTM = {1123, "Version incompatibility: This program uses Type Manager Version %d,\n\tbut the Federated Database was written using Version %d"};
// The expression in this text is only printed, never evaluated here. If one of the identifiers it
// mentions is renamed, the compiler will not point out the message, and the same goes for the next
// record.
const fvError ftmeArchMismatch = {1124, "Internal Error: sizeof(init_archs) < fcvCURR_SUPP_MACH"};
const fvError ftmeArchMismatchII = {1125, "Internal Error: FCV_LOC_MACH > fcvCURR_SUPP_MACH"};
const fvError ftmeArchMismatchIII = {1126, "Internal Error: no architecture entry for arch %d"};
const fvError ftmeInitError = {1127, "Error in initializing Type Manager: %s"};
const fvError ftmeSchemaUnavailable = {1128, "The schema has been protected from any access or modification"};
const fvError ftmeShapeEntryMismatch = {1130, "Internal Error: the shape wasn't part of an entry"};
const fvError ftmeInverseOfUniAssoc = {1131, "Attempt to find inverse of unidirectional association"};
const fvError ftmeNoVTablePtr = {1132, "No VTable pointer for class '%s'"};
// Takes a string and then an int, printed as "name:number". The next record has the same shape, so
// the two can be signalled with the same argument list.
const fvError ftmeCreateObject = {1133, "INTERNAL ERROR: %s:%d: cannot create object"};
const fvError ftmeCreateAssoc = {1134, "INTERNAL ERROR: %s:%d: cannot create an association"};
const fvError ftmeLoadProblem = {1135, "INTERNAL ERROR: problem loading type number %d"};
// The string comes first and the number second, the reverse of ftmeShapingNoConvProg. Swapping
// them would make "%s" treat a number as an address.
const fvError ftmeSchemaSetup = {1136, "INTERNAL ERROR: ftmSchemaEntry is inconsistent for '%s' (%d)"};
// Takes four arguments in the order int, string, int, int: the type number, the architecture's
// name, the size there and the space allocated. Type 7 with 12 bytes against 8 would print "is 12
// bytes, which is larger than the allocated database space of 8 bytes".
const fvError ftmeArchTypeTooLarge = {1137, "Type %d on architecture '%s' is %d bytes, which is larger than the allocated database space of %d bytes"};
const fvError ftmeShapingProgError = {1140, "TM: Errors in determining the number of changes between two shapes of a given type"};
const fvError ftmeShapingDAProgError = {1141, "TM: Errors in determining the changes between two shapes of a given type while dropping association"};
const fvError ftmeCantInitConvFunc = {1142, "Internal Error: Can't register the conversion function for %s class"};
// This record and the three after it each name a specific cause for the refusal that
// ftmeCantInitConvFunc reports in general terms. All five take the class name as their one string,
// so changing from one to another leaves the arguments alone.
const fvError ftmeDCantInitConvFunc = {1143, "Internal Error: Can't register a conversion function for %s class because it has been deleted"};
const fvError ftmeUICantInitConvFunc = {1144, "Internal Error: Can't register a conversion function for %s class because it is uninstantiatable"};
const fvError ftmeDICantInitConvFunc = {1145, "Internal Error: Can't register a conversion function for %s class because it already has a conversion function"};
const fvError ftmeUEvolNoConvFunc = {1146, "Internal Error: Can't register a conversion function for %s class because either it has not been evolved or it has been evolved using a non-conversion operation"};
// The member is given by number and comes before the class name, so the arguments are an int and
// then a string.
const fvError ftmeShapingNoConvProg = {1147, "TM: Can't determine conversion program for member %d in class %s"};
const fvError ftieVERSIONING_REQUIRED = {1201, "Versioning not enabled but needed for requested change"};
const fvError ftieMEMBER_POSITION = {1202, "No such member position (%d) in this class"};
// The precision in "%.99s" is an upper limit, not a width: a short name prints whole and without
// padding, while a 120-character name loses its last 21 characters. The fixed text is 37
// characters, so this message is at most 136 long.
const fvError ftieMEMBER_NAME = {1203, "No such named member (%.99s) in this class"};
const fvError ftieMEMBER_TYPE = {1204, "INTERNAL ERROR: No such member type (%d)"};
const fvError ftieMEMBER_ID = {1205, "No such member ID (%d) in this class"};
const fvError ftieMEMBER_UNVALIDATED = {1206, "Member named '%.99s' had not been validated"};
const fvError ftieCLASS_NOT_FOUND = {1207, "Class '%.99s' not found"};
// The counterpart of ftieCLASS_NOT_FOUND for a lookup by number. The two are not interchangeable
// at a call, since the other reads its argument as a string and this one as an int.
const fvError ftieCLASS_NOT_FOUND_BY_NUM = {1208, "Class number %d not found"};
const fvError ftieCAN_NOT_EMBED_DB_FD_OR_AP = {1209, "fvDBObj, fvFDObj, and fvAPObj can not be superclasses or embedded"};
const fvError ftieARRAY_OF_SUPERCLASS = {1210, "Arrays of a superclass are not allowed"};
const fvError ftieMULTIPLE_PERSISTENCE = {1211, "Persistence may be inherited only once per class"};
const fvError ftieEMBEDDED_IS_PERSISTENT = {1212, "Embedded classes may not be persistent classes"};
const fvError ftieASSOC_ON_NON_PERSISTENT = {1213, "Associations are not allowed on non-persistent classes"};
const fvError ftieCAN_NOT_USE_FTIMEMBER = {1214, "Object of type ftiMember or ftiVArrayDesc invalid"};
const fvError ftieSCHEMA_NOT_OPEN_FOR_UPDATE = {1215, "Schema '%.99s' is not open for update"};
const fvError ftieTOO_MANY_TYPES = {1216, "INTERNAL: Too many types have been defined in schema '%.99s'"};
const fvError ftieTOO_MANY_ASSOCS = {1217, "INTERNAL: Too many associations have been defined in schema '%.99s'"};
const fvError ftieTOO_MANY_SCHEMAS = {1218, "INTERNAL: Too many schemas have been defined in this FDDB"};
const fvError ftieSCHEMA_ALREADY_EXISTS = {1219, "A schema of that name (%.99s) already exists"};
const fvError ftieCOULD_NOT_OPEN_SYS_SCHEMA = {1220, "INTERNAL: FATAL: Could not open the master system schema"};
const fvError ftieCOULD_NOT_OPEN_SYS_DB = {1221, "INTERNAL: FATAL: Could not open the master system DB"};
const fvError ftieCOULD_NOT_ALLOC_SCHEMA_NUM = {1222, "INTERNAL: FATAL: Could not allocate a schema number"};
const fvError ftieINVALID_PRIOR_VERSION = {1223, "New type versions must be based on latest prior version"};
const fvError ftieINVALID_CREATE_MODE = {1224, "'find()' and mode 'ftiClassCreate' are incompatible"};
// The number to pass is that of the latest version, the one that has no successor, and not the
// number of the version that was asked for.
const fvError ftieVERSION_AFTER_LATEST = {1225, "Version %d is the latest version of that type"};
const fvError ftieVERSION_NOT_FOUND = {1226, "INTERNAL: FATAL: Could not follow link to prior version"};
const fvError ftieREAD_ONLY_CLASS = {1227, "Can not modify or version class '%.99s': opened for read only"};
const fvError ftieNO_MEMBERS_FOUND = {1228, "INTERNAL: no association from class '%.99s' to its members?"};
const fvError ftieWRONG_NUMBER_OF_MEMBERS = {1229, "INTERNAL: wrong number of members via association, class '%.99s'?"};
const fvError ftieCOULD_NOT_VERSION = {1230, "INTERNAL: FATAL: Could not create new version of '%.99s'"};
// The name or number goes in through a string conversion, so a caller that has only a number must
// turn it into text first. ftieCOULD_NOT_OPEN_SCHEMA works the same way.
const fvError ftieCOULD_NOT_NAME_SCHEMA = {1231, "INTERNAL: FATAL: Could not assign system name/number, schema '%.99s'"};
const fvError ftieCOULD_NOT_OPEN_SCHEMA = {1232, "INTERNAL: FATAL: Could not open schema with name/number '%.99s'"};
const fvError ftieSCHEMA_NOT_FOUND = {1233, "Schema '%.99s' was not found in this FDDB"};
// The number inserted is that of the class whose schema was being looked for, not a schema number.
const fvError ftieSCHEMA_NOT_FOUND_BY_NUM = {1234, "INTERNAL: Schema for class %d was not found in this FDDB"};
const fvError ftieSCHEMA_NAME_NUMBER_MISMATCH = {1235, "Schema '%.99s' already has a different schema number"};
const fvError ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE = {1236, "INTERNAL: could not get master schema name/number object"};
const fvError ftieNO_CLASS_NAME_OR_NUMBER_SCOPE = {1237, "INTERNAL: could not get schema's class name/number object"};
const fvError ftieCOULD_NOT_LINK_SCHEMA = {1238, "INTERNAL: could not form needed schema associations"};
const fvError ftieCOULD_NOT_OPEN_CLASS = {1239, "INTERNAL: FATAL: Could not open class '%.99s'"};
// Version numbers count from 1, so 0 and negative values fall under this record. The text has no
// place for the offending number.
const fvError ftieBAD_VERSION_NUMBER = {1240, "Version number less than one (1) requested or implied"};
const fvError ftieINVALID_BASE_TYPE = {1241, "INTERNAL: invalid ftiTypeXXXX (or size thereof)"};
const fvError ftieOTHER_END_NOT_BIASSOC = {1242, "Inverse of association '%.99s' is not an association"};
const fvError ftieOTHER_END_DISAGREES = {1243, "Inverse of association '%.99s' does not match (e.g., number)"};
const fvError ftieFTICLASS_INTERNAL_MISMATCH = {1244, "INTERNAL: Control fields in ftiClass object are not consistent"};
const fvError ftieFTICLASS_REF_MISMATCH = {1245, "INTERNAL: ftiClass controls do not match those in ftiClassRef"};
const fvError ftieFTICLASS_TOO_MANY_CLOSES = {1246, "INTERNAL: _openCount in ftiClass object is negative"};
const fvError ftieNO_DELETE_MEMBER_ASSOC = {1247, "INTERNAL: could not delete the 'toMembers' association"};
const fvError ftieCLASS_ALREADY_OPEN = {1248, "ftiClassVersion requested but referenced ftiClass already open"};
const fvError ftieCLASSREF_DESTRUCTOR_FAILED = {1249, "'save()' from ftiClassRef destructor failed"};
const fvError ftieCLASS_NOT_OPEN = {1250, "accessing members of '%.99s' but class not open via ftiClassRef"};
// Takes a string, an int and a string: class name, class number, schema name. That is more than
// the one argument the pending reports below can pass on, so it has to be signalled by a route
// that takes a full argument list.
const fvError ftieCLASS_NUMBER_BAD = {1251, "class '%.99s', class number %d is out of range for schema '%.99s'"};
// Takes two strings and then two ints: the word printed before "number", the schema's name, the
// number asked for and the maximum already in use. With "class", "S", 10 and 25 it reads "first
// class number specified for schema 'S', but 10 is smaller than existing maximum number 25".
const fvError ftieFIRST_NUMBER = {1252, "first %.99s number specified for schema '%.99s', but %d is smaller than existing maximum number %d"};
const fvError ftieNO_ASSOC_FROM_DDL = {1253, "the standard DDL processing did not assign an association number"};
const fvError ftieNUMBER_NOT_IN_SCHEMA = {1254, "class or association number %d is not in the legal range for schema '%.99s'"};
// Takes three ints that are easy to mix up: the full number, the same item's number within its
// schema, and the existing maximum it collides with. The compiler may accept any order, so check
// it at the call.
const fvError ftieNUMBER_OVERLAP = {1255, "class or association number %d (%d in its schema) overlaps with existing maximum number %d"};
const fvError ftieMUST_BE_PERSISTENT = {1256, "class '%.99s' must be persistent (e.g., because there are associations to it)"};
const fvError ftieCANNOT_FIX_UNIASSOC = {1257, "INTERNAL: unable to 'define' uni-directional association from class '%.99s'"};
// The two strings are joined by "::", so the one that qualifies comes first and the association's
// own name second.
const fvError ftieCANNOT_FIX_BIASSOC = {1258, "INTERNAL: unable to 'define' bi-directional association '%.99s::%.99s'"};
const fvError ftieNOT_IMPLEMENTED_YET = {1259, "The method '%.99s' is not supported in this release"};
// The class name comes first and the member name second, as in the two records that follow.
const fvError ftieCOULD_NOT_ADD_DEFAULT = {1260, "INTERNAL ERROR: Adding a default value in class %.99s for its member %.99s failed"};
// Because a catalog replaces text by number, one replacement for 1261 would serve both this record
// and the next, and the wording could no longer tell a change base from a default value. Both take
// the same two strings, so the arguments would still match.
const fvError ftieCOULD_NOT_ADD_CHANGE_BASE = {1261, "INTERNAL ERROR: Adding a change base in class %.99s for its member %.99s failed (Class has no change info)"};
const fvError ftieCOULD_NOT_ADD_DEFAULT_NO = {1261, "INTERNAL ERROR: Adding a default value in class %.99s for its member %.99s failed (Class has no change info)"};
// From here through 1340 no text has a conversion, so these records need no argument. One passed
// anyway is ignored by the formatting and does not show up in the message.
const fvError ftieBAD_REF_OR_ASSOC = {1300, "could not open object (via association or fvRef)"};
const fvError ftieTYPES_DONT_MATCH = {1301, "reference is to object of incorrect type"};
const fvError ftieEXPR_TOO_LONG = {1302, "query expression to long"};
const fvError ftieNONTERMINAL = {1303, "expression did not result in a terminable object"};
const fvError ftieBAD_MEMBER_NAME = {1304, "could not find member"};
const fvError ftieEXTRANEOUS_IN_EXPR = {1305, "cannot resolve extraneous; expression resolved before: "};
const fvError ftieREF_IN_VARRAY_LIMITATION = {1306, "not supported - traversal of object references within fvVArrays"};
// This name begins with fti and not ftie, so a search for the ftie prefix passes over it.
const fvError ftiREF_IN_VARRAY_INTERNAL = {1307, "interal error: current limitations on VArrayOid structs should prevent this case from being hit"};
const fvError ftieUNEXPECTED = {1308, "unexpected case"};
const fvError ftieINDEX_SPECIFIED = {1309, "index specified for non-array"};
const fvError ftieINDEX_OUT_OF_BOUNDS = {1310, "index specified for array is out of bounds"};
const fvError ftieTRAVERSE_NONTYPED_OID = {1311, "Cannot traverse non-typed object identifiers"};
const fvError ftieNEED_ARRAY_INDEX = {1312, "must provide index into array"};
const fvError ftieNEED_VARRAY_INDEX = {1313, "need index ('[]') for fvVArray"};
const fvError ftieNON_TO_ONE_ASSOC = {1314, "associations used must be to-one"};
const fvError ftieUNDEFINED_ASSOC = {1315, "association not defined"};
const fvError ftieBAD_INLINE_MODE = {1316, "unrecognizable inline mode"};
const fvError ftieNO_FIELD_NAME = {1317, "field name expected but not found"};
// Separate from ftmeOutOfMemory, which has number 1101. Code that tests for exhausted memory by
// number has to look for both.
const fvError ftieOUT_OF_MEMORY = {1318, "out of memory"};
const fvError ftieONE_INDEX_FOR_ARRAY = {1319, "error: restriction of one index value for an array"};
const fvError ftieMALFORMED_EXPR = {1320, "malformed expression"};
const fvError ftieNOT_FIND_CLASS = {1321, "internal error: non existent type"};
const fvError ftieNEED_BRACKET = {1322, "']' missing - needed in expression"};
const fvError ftieERR_GETTING_OFFSET = {1323, "internal error: could not get offset into subclass"};
const fvError ftieNO_QUERY_PLAN = {1324, "query plan does not exist - cannot execute query"};
const fvError ftieNOT_OPEN_ASSOC = {1325, "internal error: could not get association information"};
const fvError ftieBAD_FIELD_TYPE = {1326, "internal error: unexpected field type"};
const fvError ftieNON_TERMINAL_ON_SEARCH = {1327, "attempted query using plan that does not result in terminal"};
const fvError ftieLOAD_CLASS_FAILED = {1328, "could not load class into runtime schema"};
const fvError ftieOBJ_CREATE_FAILED = {1329, "could not create object"};
const fvError ftieBIND_NAME_FAILED = {1330, "could not bind name to schema object"};
const fvError ftieUNKNOWN_VISIBILITY = {1331, "internal error: unknown visibility type"};
const fvError ftieUNSUPPORTED_CONVERSION = {1332, "TMI -> CPP converter does not currently support this field type"};
const fvError ftieNOT_SQL_SCOPE_OBJ = {1333, "could not get name scope for sql tables"};
const fvError ftieNOT_SQL_TABLE = {1334, "specified class was not created through sql - cannot be deleted"};
const fvError ftieINHERITED_NOT_SQL_TABLE = {1335, "there is an inherited table (class) which was not created through sql"};
const fvError ftieCOULDNT_OPEN_FOR_DEL = {1336, "couldn't open object for deletion"};
const fvError ftieHAS_ASSOCS_NO_DEL = {1337, "this class has associations - cannot be deleted"};
const fvError ftieFTM_SHAPE_DEL_FAILED = {1338, "internal: ftmShapeTable delete failed"};
const fvError ftieFTM_DEL_TYPEN_MISMATCH = {1339, "internal: ftmShapeTable delete type number mismatch"};
const fvError ftieENTRYIDTABLE_DEL_FAILED = {1340, "internal: ftmEntryIdTable delete failed"};
const fvError ftieCOULD_NOT_CHANGE = {1341, "internal: Could not alter '%.99s'"};
// The three dots are fixed text and appear even after a name short enough to print whole. The int
// is the limit that was exceeded and has nothing to do with the 99 in the conversion: a
// 300-character name against a limit of 256 prints its first 99 characters, the dots and then 256.
const fvError ftieCLASS_NAME_TOO_LONG = {1342, "internal: The name '%.99s...' (truncated) exceeds the %d character limit"};
// clang-format on

const fvError *const ftmErrorRecords[] = {
    &ftmeOutOfMemory,
    &ftmeDuplicateClassEntry,
    &ftmeDuplicateAssocEntry,
    &ftmeCantOpenAlignDescs,
    &ftmeDanglingStruct,
    &ftmeSchemaIter,
    &ftmeCantInit,
    &ftmeAlreadyLoaded,
    &ftmeNotLoaded,
    &ftmeTooManyUnLocks,
    &ftmeCorruptSchema,
    &ftmeBadConvertArch,
    &ftmeNoEntry,
    &ftmeConversionError,
    &ftmeProgLength,
    &ftmeOffsetsLength,
    &ftmeNoSuchVarray,
    &ftmePitchAssert,
    &ftmeStructFound,
    &ftmeInternalProgN,
    &ftmeAlignsLength,
    &ftmeCantOpenName,
    &ftmeIncompatTM,
    &ftmeArchMismatch,
    &ftmeArchMismatchII,
    &ftmeArchMismatchIII,
    &ftmeInitError,
    &ftmeSchemaUnavailable,
    &ftmeShapeEntryMismatch,
    &ftmeInverseOfUniAssoc,
    &ftmeNoVTablePtr,
    &ftmeCreateObject,
    &ftmeCreateAssoc,
    &ftmeLoadProblem,
    &ftmeSchemaSetup,
    &ftmeArchTypeTooLarge,
    &ftmeShapingProgError,
    &ftmeShapingDAProgError,
    &ftmeCantInitConvFunc,
    &ftmeDCantInitConvFunc,
    &ftmeUICantInitConvFunc,
    &ftmeDICantInitConvFunc,
    &ftmeUEvolNoConvFunc,
    &ftmeShapingNoConvProg,
    &ftieVERSIONING_REQUIRED,
    &ftieMEMBER_POSITION,
    &ftieMEMBER_NAME,
    &ftieMEMBER_TYPE,
    &ftieMEMBER_ID,
    &ftieMEMBER_UNVALIDATED,
    &ftieCLASS_NOT_FOUND,
    &ftieCLASS_NOT_FOUND_BY_NUM,
    &ftieCAN_NOT_EMBED_DB_FD_OR_AP,
    &ftieARRAY_OF_SUPERCLASS,
    &ftieMULTIPLE_PERSISTENCE,
    &ftieEMBEDDED_IS_PERSISTENT,
    &ftieASSOC_ON_NON_PERSISTENT,
    &ftieCAN_NOT_USE_FTIMEMBER,
    &ftieSCHEMA_NOT_OPEN_FOR_UPDATE,
    &ftieTOO_MANY_TYPES,
    &ftieTOO_MANY_ASSOCS,
    &ftieTOO_MANY_SCHEMAS,
    &ftieSCHEMA_ALREADY_EXISTS,
    &ftieCOULD_NOT_OPEN_SYS_SCHEMA,
    &ftieCOULD_NOT_OPEN_SYS_DB,
    &ftieCOULD_NOT_ALLOC_SCHEMA_NUM,
    &ftieINVALID_PRIOR_VERSION,
    &ftieINVALID_CREATE_MODE,
    &ftieVERSION_AFTER_LATEST,
    &ftieVERSION_NOT_FOUND,
    &ftieREAD_ONLY_CLASS,
    &ftieNO_MEMBERS_FOUND,
    &ftieWRONG_NUMBER_OF_MEMBERS,
    &ftieCOULD_NOT_VERSION,
    &ftieCOULD_NOT_NAME_SCHEMA,
    &ftieCOULD_NOT_OPEN_SCHEMA,
    &ftieSCHEMA_NOT_FOUND,
    &ftieSCHEMA_NOT_FOUND_BY_NUM,
    &ftieSCHEMA_NAME_NUMBER_MISMATCH,
    &ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE,
    &ftieNO_CLASS_NAME_OR_NUMBER_SCOPE,
    &ftieCOULD_NOT_LINK_SCHEMA,
    &ftieCOULD_NOT_OPEN_CLASS,
    &ftieBAD_VERSION_NUMBER,
    &ftieINVALID_BASE_TYPE,
    &ftieOTHER_END_NOT_BIASSOC,
    &ftieOTHER_END_DISAGREES,
    &ftieFTICLASS_INTERNAL_MISMATCH,
    &ftieFTICLASS_REF_MISMATCH,
    &ftieFTICLASS_TOO_MANY_CLOSES,
    &ftieNO_DELETE_MEMBER_ASSOC,
    &ftieCLASS_ALREADY_OPEN,
    &ftieCLASSREF_DESTRUCTOR_FAILED,
    &ftieCLASS_NOT_OPEN,
    &ftieCLASS_NUMBER_BAD,
    &ftieFIRST_NUMBER,
    &ftieNO_ASSOC_FROM_DDL,
    &ftieNUMBER_NOT_IN_SCHEMA,
    &ftieNUMBER_OVERLAP,
    &ftieMUST_BE_PERSISTENT,
    &ftieCANNOT_FIX_UNIASSOC,
    &ftieCANNOT_FIX_BIASSOC,
    &ftieNOT_IMPLEMENTED_YET,
    &ftieCOULD_NOT_ADD_DEFAULT,
    &ftieCOULD_NOT_ADD_CHANGE_BASE,
    &ftieCOULD_NOT_ADD_DEFAULT_NO,
    &ftieBAD_REF_OR_ASSOC,
    &ftieTYPES_DONT_MATCH,
    &ftieEXPR_TOO_LONG,
    &ftieNONTERMINAL,
    &ftieBAD_MEMBER_NAME,
    &ftieEXTRANEOUS_IN_EXPR,
    &ftieREF_IN_VARRAY_LIMITATION,
    &ftiREF_IN_VARRAY_INTERNAL,
    &ftieUNEXPECTED,
    &ftieINDEX_SPECIFIED,
    &ftieINDEX_OUT_OF_BOUNDS,
    &ftieTRAVERSE_NONTYPED_OID,
    &ftieNEED_ARRAY_INDEX,
    &ftieNEED_VARRAY_INDEX,
    &ftieNON_TO_ONE_ASSOC,
    &ftieUNDEFINED_ASSOC,
    &ftieBAD_INLINE_MODE,
    &ftieNO_FIELD_NAME,
    &ftieOUT_OF_MEMORY,
    &ftieONE_INDEX_FOR_ARRAY,
    &ftieMALFORMED_EXPR,
    &ftieNOT_FIND_CLASS,
    &ftieNEED_BRACKET,
    &ftieERR_GETTING_OFFSET,
    &ftieNO_QUERY_PLAN,
    &ftieNOT_OPEN_ASSOC,
    &ftieBAD_FIELD_TYPE,
    &ftieNON_TERMINAL_ON_SEARCH,
    &ftieLOAD_CLASS_FAILED,
    &ftieOBJ_CREATE_FAILED,
    &ftieBIND_NAME_FAILED,
    &ftieUNKNOWN_VISIBILITY,
    &ftieUNSUPPORTED_CONVERSION,
    &ftieNOT_SQL_SCOPE_OBJ,
    &ftieNOT_SQL_TABLE,
    &ftieINHERITED_NOT_SQL_TABLE,
    &ftieCOULDNT_OPEN_FOR_DEL,
    &ftieHAS_ASSOCS_NO_DEL,
    &ftieFTM_SHAPE_DEL_FAILED,
    &ftieFTM_DEL_TYPEN_MISMATCH,
    &ftieENTRYIDTABLE_DEL_FAILED,
    &ftieCOULD_NOT_CHANGE,
    &ftieCLASS_NAME_TOO_LONG,
};
// Worked out by the compiler from the array, so it follows when an entry is added; at present it
// is 149. Nothing ties the array to the definitions above, though: a record left out of the list
// still compiles and is merely absent for code that walks the table.
const size_t ftmErrorRecordCount = sizeof ftmErrorRecords / sizeof ftmErrorRecords[0];

}  // extern "C"

namespace {

// Records the error as the session's last one and formats its text into the
// type manager's message buffer; no handler is called.
void pend(int level, const fvError *record, ...) {
    // Two session blocks take part: this one holds the last-error state, the other the buffer for
    // the text. Both are checked before anything is written, so if either is absent the previous
    // error stays as it was.
    fehSessionData *b = fehSessionDataGetFunction();
    ftmSessionData *t = ftmSessionDataGet();
    if (b == nullptr || t == nullptr) return;
    // The text used may come from a catalog instead of the record. A replacement must keep the
    // same conversions in the same order, because the arguments below are read according to
    // whichever format is returned.
    const char *format = fvGetSigMsg(static_cast<int32_t>(record->number), record->text);
    va_list arguments;
    // va_start must name the last fixed parameter, and that parameter may not be a reference. This
    // is why record is a pointer here although most of the public functions take a reference.
    va_start(arguments, record);
    // The size is taken from the array member itself; were msgBuffer changed to a pointer, sizeof
    // would give the pointer's size and cut messages to a few characters. Longer text is cut and
    // still terminated, and a null format gives an empty message while the error is recorded all
    // the same.
    vsnprintf(t->msgBuffer, sizeof t->msgBuffer, format ? format : "", arguments);
    va_end(arguments);
    b->lastLevel = level;
    b->lastNumber = record->number;
    // This keeps the address of the number inside the caller's record, not a copy. Pass only
    // records with static lifetime, such as those above; a local one would leave the session with
    // a dangling pointer.
    b->lastNumberPtr = &record->number;
    // The session points at the shared buffer, so the next pending report changes the text seen
    // through this pointer. Number and text belong together only until then.
    b->lastTextPtr = t->msgBuffer;
}

}  // namespace

// Only one function of a given name can have C linkage, so this pointer form is the one C code can
// call, and the overload that takes a number stays outside extern "C". The string must not lie in
// the message buffer itself, since formatting a buffer into itself is undefined.
extern "C" void ftiWarn(const fvError *record, const char *text) {
    // A null record is ignored and leaves the last error unchanged. A null text becomes an empty
    // string, because "%s" may not be given a null pointer: ftieCLASS_NOT_FOUND then reads "Class
    // '' not found".
    if (record != nullptr) pend(fvErrorLevelWarning, record, text ? text : "");
}

// Hands out the live buffer and not a copy. A caller that wants to keep the text past the next
// pending warning or error must copy it.
extern "C" const char *ftmMessageBuffer(void) {
    ftmSessionData *t = ftmSessionDataGet();
    return t ? t->msgBuffer : nullptr;
}

// For records without a conversion only. No argument is passed, so a "%d" or "%s" in the text
// would read one that does not exist.
void ftiError(const fvError &record) { pend(fvErrorLevelError, &record); }
// The record must have a single integer conversion. With ftieCLASS_NOT_FOUND_BY_NUM and 12 the
// message is "Class number 12 not found".
void ftiWarn(const fvError &record, int number) { pend(fvErrorLevelWarning, &record, number); }
// The texts use "%d", which reads this value as an int, so it prints as expected only up to the
// largest int, 2147483647 where int has 32 bits.
void ftiError(const fvError &record, unsigned number) { pend(fvErrorLevelError, &record, number); }
// A plain literal, including 0, selects this overload as an exact match. A long matches neither
// this one nor the unsigned one better and does not compile without a cast.
void ftiError(const fvError &record, int number) { pend(fvErrorLevelError, &record, number); }
// For records with exactly one string conversion. Records that take two strings, such as
// ftieCANNOT_FIX_BIASSOC, cannot be reported through it.
void ftiError(const fvError &record, const char *text) {
    // Null is replaced here as in ftiWarn, so the error is still recorded and only the name in the
    // message is blank.
    pend(fvErrorLevelError, &record, text ? text : "");
}
