// The error records of the C++ interface, the fvSignal entry points, the
// error-context text of an operation and the scopes that silence or replace
// the session's error handler.
#include "api/fpi_err.h"

#include <stdarg.h>

#include <exception>

#include "api/fpi_handle.h"
#include "platform/feh.h"
#include "storage/base/fsm_err.h"

// Holds the error records, each a message number paired with a text, and the means to raise them
// and to control how the session reacts. A record goes to fvSignal(), which passes it, an optional
// object handle and the values for its % conversions on to fciSignal_vl(). The shared state is the
// session block from fehSessionDataGetFunction(): the operation text, the error handler and the
// count of errors. The scope classes change that state when built and put it back when destroyed,
// so nested scopes must end in the reverse order of their start.
const fvError fpieMalloc = {fpiMsgMalloc,
                            "Cannot allocate more heap space by using operator new() or malloc()"};
const fvError fpieStartTrans = {
    fpiMsgStartTrans, "You cannot nest transactions. An active transaction is already started"};
const fvError fpieAbortTrans = {fpiMsgAbortTrans,
                                "Cannot abort a transaction because no transaction is active"};
const fvError fpieCommitTrans = {fpiMsgCommitTrans,
                                 "Cannot commit a transaction because no transaction is active"};
const fvError fpieCommitHoldTrans = {
    fpiMsgCommitHoldTrans, "Cannot commit and hold a transaction because no transaction is active"};
const fvError fpieGlobalTrans = {
    fpiMsgGlobalTrans,
    "Cannot directly end a transaction controlled by a global transaction manager"};
const fvError fpieUpgrdInit = {fpiMsgUpgrdInit,
                               "You cannot set upgrade before calling fvInit. System data has not "
                               "been initialized"};
const fvError fpieUpgrdTrans = {fpiMsgUpgrdTrans,
                                "You cannot set upgrade following a start transactions. An active "
                                "transaction is already started"};
const fvError fpieInvalidMem = {fpiMsgInvalidMem, "Member does not exist with the given name"};
const fvError fpieInvlMmTyp = {fpiMsgInvlMmTyp,
                               "The type of the data member is not of a basic type"};
const fvError fpieMisMmTyp = {fpiMsgMisMmTyp,
                              "The type of the member does not match the expected type"};
const fvError fpieConvrtObj = {fpiMsgConvrtObj,
                               "An object of type fvConvertObj (for accessing data members in a "
                               "conversion function) is not initialized properly"};
const fvError fpiePostUpgr = {fpiMsgPostUpgr,
                              "Attempting to set a conversion function after all objects in the "
                              "federated database have already been converted"};
// Takes one string that follows "for", so it has to name a purpose, such as "reading".
const fvError fpieOpenObjHandle = {fpiMsgOpenObjHandle,
                                   "Cannot open the object for %s because the handle is not valid"};
// This record and the next three cover two causes, a handle that is not valid and an object that
// cannot be opened for updating, for deletion with and without propagation. Picking the matching
// one lets the text tell both what was tried and why it failed.
const fvError fpieDelObjHandle = {fpiMsgDelObjHandle,
                                  "Cannot delete the object because the handle is not valid"};
const fvError fpieDelObjUpdate = {
    fpiMsgDelObjUpdate, "Cannot delete the object because it cannot be opened for updating"};
const fvError fpieDelNoPropObjHandle = {
    fpiMsgDelNoPropObjHandle,
    "Cannot delete (without propagation) the object because the handle is not valid"};
const fvError fpieDelNoPropObjUpdate = {
    fpiMsgDelNoPropObjUpdate,
    "Cannot delete (without propagation) the object because it cannot be opened for updating"};
// The string follows "Cannot", so it must begin with a verb.
const fvError fpieVTable = {fpiMsgVTable, "Cannot %s because the VTable pointer is 0"};
const fvError fpieNewVersInit = {
    fpiMsgNewVersInit,
    "Cannot successfully apply the virtual function fvNewVersInit() on the new version"};
const fvError fpieContLookupMethod = {fpiMsgContLookupMethod,
                                      "Lookup of a Container by key is not supported"};
// Describes a string longer than the key size; one that fits exactly is not meant. The counterpart
// for creation is fpieNewKeyStr.
const fvError fpieLookupKeyStr = {
    fpiMsgLookupKeyStr,
    "Cannot lookup the keyed object because the string length is larger than the key size"};
// A wrong scope for a keyed lookup has a record for each cause: a federated database here, a
// partition in fpieLookupKeyAPScope, and a handle that is not valid in fpieLookupScope.
const fvError fpieLookupKeyFDScope = {
    fpiMsgLookupKeyFDScope,
    "Cannot lookup the keyed object with a Federated Database handle used as the scope"};
// The string stands between "the" and "object", so it has to describe the object, for instance as
// "keyed".
const fvError fpieLookupScope = {
    fpiMsgLookupScope,
    "Cannot lookup the %s object because the handle used as the scope is not valid"};
const fvError fpieLookupKeyAPScope = {
    fpiMsgLookupKeyAPScope,
    "Cannot lookup the keyed object with a Autonomous Partition handle used as the scope"};
const fvError fpieAssocOne = {fpiMsgAssocOne,
                              "Cannot add the association with cardinality 1 to the object because "
                              "such association already exists"};
const fvError fpieAddAssocUpdate = {
    fpiMsgAddAssocUpdate,
    "Cannot add the association because the object cannot be opened for updating"};
const fvError fpieShortAssocOutsideContainer = {
    fpiMsgShortAssocOutsideContainer,
    "Cannot set the short inline association to an object in another container"};
const fvError fpieAssocItrInit = {fpiMsgAssocItrInit,
                                  "Cannot initialize the iterator for the association"};
const fvError fpieScopeHandleNotValid = {fpiMsgScopeHandleNotValid,
                                         "The scope handle is not valid"};
const fvError fpieKeyTypeNotValid = {fpiMsgKeyTypeNotValid, "The key type is not valid"};
// An empty array needs its own text because it has no valid range to print: a last index computed
// as 0 - 1 in unsigned arithmetic would show as 4294967295. The one argument is the index asked
// for, as an unsigned int.
const fvError fpieVArraySizeZero = {
    fpiMsgVArraySizeZero,
    "VArray size is 0 - cannot access any element, and the index passed in was %u"};
// Two unsigned arguments, in this order: the last valid index, which is not the size, and then the
// index asked for. Reading element 5 of a 5-element array passes 4 and 5, giving "[0:4]" and "was
// 5".
const fvError fpieVArrayBound = {
    fpiMsgVArrayBound,
    "VArray index out of bounds - valid range is [0:%u], but the index passed in was %u"};
const fvError fpieUpdateVArray = {
    fpiMsgUpdateVArray,
    "Cannot update the VArray because the object containing it cannot be updated"};
const fvError fpieDeleteVArray = {
    fpiMsgDeleteVArray,
    "Cannot delete the VArray because the object containing it cannot be updated"};
const fvError fpieSetCont = {fpiMsgSetCont,
                             "Cannot set the handle because the handle in the argument is not a "
                             "Container or Basic Object handle"};
// The string follows "a" and precedes "object", so it is a kind of object; fpieMoveObj reads the
// same way.
const fvError fpieCopyObj = {fpiMsgCopyObj, "Cannot copy a %s object"};
const fvError fpieMoveObj = {fpiMsgMoveObj, "Cannot move a %s object"};
// The argument is the name of the virtual function as a string.
const fvError fpieVirtualFunc = {fpiMsgVirtualFunc,
                                 "Cannot successfully apply the virtual function %s on the object"};
const fvError fpieNewMark = {fpiMsgNewMark,
                             "Cannot set a mark because a new mark cannot be allocated"};
const fvError fpieMark = {fpiMsgMark, "The mark passed in the argument is not valid"};
const fvError fpieFindMark = {fpiMsgFindMark, "Cannot release the mark because it cannot be found"};
// The conversion reads an unsigned long, so a handle's address must be converted to that type
// before it is passed. The "0x" is already in the text.
const fvError fpieHLoop = {fpiMsgHLoop,
                           "A loop is going to be formed within the handle stack when adding the "
                           "handle pointed by 0x%lx"};
// A null pointer is reported apart from one that is not valid, which fpieDelObjPersPtr covers. For
// handles the same split is fpieDelObjNullH and fpieDelObjHandle.
const fvError fpieDelObjNullPtr = {
    fpiMsgDelObjNullPtr, "Cannot delete the object because the pointer to the object is null"};
const fvError fpieDelObjPersPtr = {
    fpiMsgDelObjPersPtr, "Cannot delete the object because the pointer to the object is not valid"};
// X and Y are literal letters here, not conversions: X is the type wanted, Y the type of the
// object found. The text takes no arguments.
const fvError fpieRefAnyBadType = {
    fpiMsgRefAnyBadType,
    "Cannot construct a d_Ref<X> from a d_Ref_Any that references an object of type Y when X is "
    "not an ancestor of Y"};
// Two strings: the Container's name, then the Database handle in printed form. The other records
// whose names end in _DBH or _FDH keep this order. Both are strings, so swapping them would go
// unnoticed by the formatting.
const fvError fpieOpenCont_DBH = {fpiMsgOpenCont_DBH,
                                  "Cannot open the Container \"%s\" because the Database handle "
                                  "%s passed in the argument is not valid"};
// One text covers two causes, update mode and Basic Objects still open, so the message does not
// say which of them applied.
const fvError fpieCloseOC = {fpiMsgCloseOC,
                             "Cannot close and unlock the Container because the Container is in "
                             "update mode or there are still some Basic Objects opened within it"};
const fvError fpieRefreshOpenHandle = {
    fpiMsgRefreshOpenHandle,
    "Cannot perform refreshOpen on a container while a handle to an object in that container is "
    "open."};
// This record and the next two take one int. A 16-bit id can be passed as it is, since it is
// promoted to int in a variadic call: 65535 prints as 65535, not as -1.
const fvError fpieFDIDNotValid = {fpiMsgFDIDNotValid, "The FDID %d is not valid"};
const fvError fpieDBIDNotValid = {fpiMsgDBIDNotValid, "The DBID %d is not valid"};
const fvError fpieAPIDNotValid = {fpiMsgAPIDNotValid, "The APID %d is not valid"};
const fvError fpieHandleNotValid = {fpiMsgHandleNotValid, "The object handle is not valid"};
const fvError fpieOpenModeNotValid = {fpiMsgOpenModeNotValid, "The open mode is not valid"};
// Two strings: the library's name, then the reason that follows the colon.
const fvError flmeDLopen = {fpiMsgDLopen, "Can't load library \"%s\": %s"};
// Three strings, with the symbol first, the library second and the reason last. The library thus
// moves from first place in flmeDLopen to second place here.
const fvError flmeDLsym = {fpiMsgDLsym, "Can't find symbol \"%s\" in dynamic library \"%s\": %s"};
// Records ending in ItrInit report an iterator that could not be set up. Those ending in ItrMode,
// further down, report an iterator whose type does not suit the walk asked of it.
const fvError fpieContItrInit = {fpiMsgContItrInit,
                                 "Cannot initialize the iterator for the Container"};
const fvError fpieContScanItrInit = {fpiMsgContScanItrInit,
                                     "Cannot initialize the iterator for scanning the Container"};
const fvError fpieFDScanItrInit = {
    fpiMsgFDScanItrInit, "Cannot initialize the iterator for scanning the Federated Database"};
const fvError fpieDBScanItrInit = {fpiMsgDBScanItrInit,
                                   "Cannot initialize the iterator for scanning the Database"};
const fvError fpieFDItrInit = {fpiMsgFDItrInit,
                               "Cannot initialize the iterator for the Federated Database"};
const fvError fpieDBItrInit = {fpiMsgDBItrInit, "Cannot initialize the iterator for the Database"};
const fvError fpieFDForAPsItrInit = {
    fpiMsgFDForAPsItrInit,
    "Cannot initialize the Autonomous Partition iterator for the Federated Database"};
const fvError fpieObjectAlreadyNamed = {fpiMsgObjectAlreadyNamed,
                                        "Cannot name an object that already has a name"};
// Shares its text with fpieLocalTimeError, so the message number and the function name passed as
// the string are what tell the two apart.
const fvError fpieGetTimeOfDayError = {fpiMsgGetTimeOfDayError, "%s returned error"};
const fvError fpieLocalTimeError = {fpiMsgLocalTimeError, "%s returned error"};
// The limit itself is refused: 23 is the last hour, and 24 is not read as midnight of the next
// day.
const fvError fpiTimeInvalidHour = {fpiMsgTimeInvalidHour,
                                    "Cannot interpret a number >= 24 as an hour"};
const fvError fpiTimeInvalidMinute = {fpiMsgTimeInvalidMinute,
                                      "Cannot interpret a number >= 60 as a minute"};
// The limit is written as 60.0 because a second may have a fraction: 59.999 is in range, 60.0 is
// not.
const fvError fpiTimeInvalidSecond = {fpiMsgTimeInvalidSecond,
                                      "Cannot interpret a number >= 60.0 as a second"};
// Days count from 1, not 0. The last day of December is 365 in an ordinary year and 366 in a leap
// year, so the check needs to know the year.
const fvError fpiDateInvalidDayOfYear = {
    fpiMsgDateInvalidDayOfYear,
    "Cannot interpret a number not between 1 and 365 (or 366 for a leap year) as a day of the "
    "year"};
const fvError fpiDateInvalidMonth = {fpiMsgDateInvalidMonth,
                                     "Cannot interpret a number not between 1 and 12 as a month"};
// The upper end depends on the month and, for February, on the year: 29 is a day of February only
// in a leap year.
const fvError fpiDateInvalidDayOfMonth = {
    fpiMsgDateInvalidDayOfMonth,
    "Cannot interpret a number not between 1 and 28/29/30/31 (as appropriate) as a day of the "
    "month"};
const fvError fpieXAunInit = {fpiMsgXAunInit, "fv_xa_init has not been called"};
// Three long arguments in the order formatID, gtrid_length, bqual_length. The XID structure of the
// X/Open XA interface declares all three as long, so they can be passed without a cast.
const fvError fpieXAtruncID = {fpiMsgXAtruncID,
                               "XID didn't fit in fvExternalTransId; formatID = %ld, gtrid_length "
                               "= %ld, bqual_length = %ld"};
const fvError fpieNameScopeItrInit = {
    fpiMsgNameScopeItrInit,
    "Cannot initialize the iterator for getting the objects served as name scopes"};
const fvError fpieNextVersItrInit = {fpiMsgNextVersItrInit,
                                     "Cannot initialize the iterator for getting the next version"};
// The records ending in _C add a number to the text of their plain forms and take it as one int. A
// caller that has no number must use the plain form, since the %d would otherwise read an argument
// that was not passed.
const fvError fpieFDItrInit_C = {
    fpiMsgFDItrInit_C, "Cannot initialize the iterator for the Federated Database (FDID = %d)"};
const fvError fpieDBItrInit_C = {fpiMsgDBItrInit_C,
                                 "Cannot initialize the iterator for the Database (DBID = %d)"};
// The object to walk is not at fault in this family of records: the iterator was set up for
// another kind of walk.
const fvError fpieContItrMode = {fpiMsgContItrMode,
                                 "Cannot use the iterator to iterate through a Container because "
                                 "the iterator type is wrong"};
const fvError fpieFDItrMode = {fpiMsgFDItrMode,
                               "Cannot use the iterator to iterate through a Federated Database "
                               "because the iterator type is wrong"};
const fvError fpieDBItrMode = {fpiMsgDBItrMode,
                               "Cannot use the iterator to iterate through a Database because the "
                               "iterator type is wrong"};
const fvError fpieNameScopeItrMode = {
    fpiMsgNameScopeItrMode, "Cannot use the iterator to iterate through objects served as name "
                            "scopes because the iterator type is wrong"};
const fvError fpieNameObjItrMode = {fpiMsgNameObjItrMode,
                                    "Cannot use the iterator to iterate through named objects in a "
                                    "given scope because the iterator type is wrong"};
const fvError fpieNextVersItrMode = {fpiMsgNextVersItrMode,
                                     "Cannot use the iterator to iterate through next versions "
                                     "because the iterator type is wrong"};
const fvError fpieFDForAPsItrInit_C = {fpiMsgFDForAPsItrInit_C,
                                       "Cannot initialize the Autonomous Partition iterator for "
                                       "the Federated Database (FDID = %d)"};
const fvError fpieFDForAPsItrMode = {fpiMsgFDForAPsItrMode,
                                     "Cannot use the iterator to iterate through a Federated "
                                     "Database for Autonomous Partitions because the iterator "
                                     "type is wrong"};
const fvError fpieAPForDBsItrInit_C = {fpiMsgAPForDBsItrInit_C,
                                       "Cannot initialize the Database iterator for the "
                                       "Autonomous Partition (APID = %d)"};
const fvError fpieAPForDBsItrMode = {fpiMsgAPForDBsItrMode,
                                     "Cannot use the iterator to iterate through a Autonomous "
                                     "Partition for Databases because the iterator type is wrong"};
const fvError fpieAPForContsItrInit_C = {fpiMsgAPForContsItrInit_C,
                                         "Cannot initialize the Container iterator for the "
                                         "Autonomous Partition (APID = %d)"};
const fvError fpieAPForContsItrMode = {fpiMsgAPForContsItrMode,
                                       "Cannot use the iterator to iterate through a Autonomous "
                                       "Partition for Containers because the iterator type is "
                                       "wrong"};
const fvError fpieNameObjItrInit = {
    fpiMsgNameObjItrInit,
    "Cannot initialize the iterator for getting the named objects in a given scope"};
const fvError fpieScanAP = {fpiMsgScanAP, "Cannot scan a Autonomous Partition"};

/* ---- Persistent creation and deletion ---------------------------------------------------- */

const fvError fpieUint16Limit = {fpiMsgUint16Limit,
                                 "The number of %s (%d) exceeds the limit - 65536"};
const fvError fpieFDHandleNotValid = {fpiMsgFDHandleNotValid,
                                      "The Federated Database handle is not valid"};
const fvError fpieDBHandleNotValid = {fpiMsgDBHandleNotValid, "The Database handle is not valid"};
// Unusable clustering directives are split by cause: a federated database here, a partition in
// fpieNearAP, a null handle in fpieNearHandleNull and a handle that is not valid in
// fpieNearHandle.
const fvError fpieNearFD = {fpiMsgNearFD,
                            "Cannot create a new object with a Federated Database handle used as "
                            "the clustering directive"};
const fvError fpieNearHandle = {fpiMsgNearHandle,
                                "Cannot create a new object because the handle used as the "
                                "clustering directive is not valid"};
// A null handle names no object at all, which is a different mistake from a handle that is not
// valid, so fpieDelObjHandle stays separate.
const fvError fpieDelObjNullH = {fpiMsgDelObjNullH,
                                 "Cannot delete the object because the handle is null"};
const fvError fpieDelNoPropObjNullH = {
    fpiMsgDelNoPropObjNullH,
    "Cannot delete (without propagation) the object because the handle is null"};
const fvError fpieDelNoPropMeta = {
    fpiMsgDelNoPropMeta,
    "Delete without propagation is not applicable to Federated Database or Database"};
const fvError fpieNewKeyStr = {fpiMsgNewKeyStr,
                               "Cannot create a new keyed object because the string length is "
                               "larger than the key size"};
// Creation has its own set of scope records beside those for lookup: this one, fpieNewKeyAPScope
// and fpieNewKeyScope match fpieLookupKeyFDScope, fpieLookupKeyAPScope and fpieLookupScope. Of the
// creation records none takes an argument.
const fvError fpieNewKeyFDScope = {fpiMsgNewKeyFDScope,
                                   "Cannot create a new keyed object with a Federated Database "
                                   "handle used as the scope"};
const fvError fpieNewKeyScope = {fpiMsgNewKeyScope,
                                 "Cannot create a new keyed object because the handle used as "
                                 "the scope is not valid"};
const fvError fpieKeyMetaObj = {fpiMsgKeyMetaObj,
                                "Cannot create a new Federated Database or Database with a key"};
const fvError fpieNearHandleNull = {fpiMsgNearHandleNull,
                                    "Cannot create a new object because the handle used as the "
                                    "clustering directive is null"};
// The argument is the name of the class that was asked for, not that of the Container.
const fvError fpieNewCont = {fpiMsgNewCont,
                             "Cannot create a new Container because the class \"%s\" is not a "
                             "Container class"};
const fvError fpieAPHandleNotValid = {fpiMsgAPHandleNotValid,
                                      "The Autonomous Partition handle is not valid"};
// Takes the partition's name and then the federated database handle in printed form, both as
// strings; fpieOpenAP_FDH takes the same two.
const fvError fpieNewAP_FDH = {fpiMsgNewAP_FDH,
                               "Cannot create a new Autonomous Partition \"%s\" because the "
                               "Federated Database handle %s passed in the argument is not valid"};
const fvError fpieOpenAP_FDH = {fpiMsgOpenAP_FDH,
                                "Cannot open the Autonomous Partition \"%s\" because the "
                                "Federated Database handle %s passed in the argument is not valid"};
const fvError fpieCloseAP = {fpiMsgCloseAP, "Cannot close the Autonomous Partition \"%s\""};
const fvError fpieDeleteAP = {fpiMsgDeleteAP, "Cannot delete the Autonomous Partition \"%s\""};
const fvError fpieAPptr = {fpiMsgAPptr,
                           "Cannot assign an arbitrary pointer to a Autonomous Partition handle"};
// A string for what was asked, then the size of the result in bytes. The size is read as an int,
// so a size_t has to be converted before it is passed.
const fvError fpieAPValueTooLong = {fpiMsgAPValueTooLong,
                                    "The value asked of %s is longer than its %d-byte result"};
const fvError fpieAPForDBsItrInit = {
    fpiMsgAPForDBsItrInit, "Cannot initialize the Database iterator for the Autonomous Partition"};
const fvError fpieAPForContsItrInit = {
    fpiMsgAPForContsItrInit,
    "Cannot initialize the Container iterator for the Autonomous Partition"};
const fvError fpieOfflineModeNotValid = {fpiMsgOfflineModeNotValid,
                                         "The offline mode is not valid"};
const fvError fpieNearAP = {fpiMsgNearAP,
                            "Cannot create a new object with a Autonomous Partition handle used "
                            "as the clustering directive"};
const fvError fpieNewKeyAPScope = {fpiMsgNewKeyAPScope,
                                   "Cannot create a new keyed object with a Autonomous Partition "
                                   "handle used as the scope"};
// The field's name comes before the class's name; fpieTypeKeyFieldNotPermitted keeps the same
// order, so one argument list serves both.
const fvError fpieArrayKeyFieldNotPermitted = {
    fpiMsgArrayKeyFieldNotPermitted, "Indexing on array field \"%s\" of class %s is not permitted"};
const fvError fpieTypeKeyFieldNotPermitted = {
    fpiMsgTypeKeyFieldNotPermitted, "Indexing on field \"%s\" of class %s is not permitted"};
const fvError fpieIndexFieldOutOfBounds = {
    fpiMsgIndexFieldOutOfBounds,
    "Attempted reference to index key field outside of field array bounds"};
// Takes the class number as an int; there is no name to print, since the class was not found.
const fvError fpieNoClassFound = {fpiMsgNoClassFound, "Cannot find class number %d"};
const fvError fpieDuplicateIndex = {fpiMsgDuplicateIndex, "Index already exists in this container"};
const fvError fpieIndexTypeTooSpecific = {
    fpiMsgIndexTypeTooSpecific,
    "Cannot iterate using index of type more specific than iterator type"};
const fvError fpieLookupKey = {
    fpiMsgLookupKey,
    "Cannot initialize the iterator because there is no lookup key field in the lookup key"};
const fvError fpieNoIndexToDropInContainer = {fpiMsgNoIndexToDropInContainer,
                                              "No index in the container to drop"};
const fvError fpieNoKeyFieldForIndex = {
    fpiMsgNoKeyFieldForIndex,
    "Cannot create an index because there is no key field in the key description"};
const fvError fpieDomainNotValid = {
    fpiMsgDomainNotValid,
    "Cannot create an index because the container handle passed in the argument is not valid"};
// The quotes in the text make an empty name show up in the message instead of leaving a gap.
const fvError fpieKeyFieldName = {
    fpiMsgKeyFieldName, "Cannot create a new key field because the name \"%s\" is invalid"};
const fvError fpieMaxStrlen = {fpiMsgMaxStrlen,
                               "Specifiedc maximum length of a field must be greater than 0"};
const fvError fpieInconsistKeyForIndex = {
    fpiMsgInconsistKeyForIndex,
    "Cannot create an index because the key descriptor is inconsistent"};
const fvError fpieKeyFieldNotValid = {
    fpiMsgKeyFieldNotValid,
    "Cannot add a key field because the handle passed in the argument is not valid"};
// Mixed arguments: the type number as an int first, then the field's name as a string. Swapping
// them would make the formatting read a number as a pointer.
const fvError fpieSameKeyField = {
    fpiMsgSameKeyField,
    "Cannot add a key field (typeN = %d, name = %s) because this key field already exists"};
const fvError fpieDescInconsistWField = {
    fpiMsgDescInconsistWField,
    "Cannot add a key field to key descriptor because their types does not match"};

/* ---- The persistent hash map ----------------------------------------------------------------- */

const fvError fpieMapElemName = {
    fpiMsgMapElemName, "Cannot pass a NULL pointer as the name to the constructor of fvMapElem()"};
// Takes no arguments. The rule it states is that the flag can change only while the map is empty,
// so it has to be chosen before the first element is added.
const fvError fpieMapRefEnable = {
    fpiMsgMapRefEnable,
    "Cannot set the on/off flag for maintaining referential integrity because the number of "
    "elements in the map dictionary is not zero"};
// The argument is the name that was refused. The text speaks of adding only: a name already
// present is an error, not a replacement.
const fvError fpieMapAdd = {fpiMsgMapAdd,
                            "Cannot add a new element with the name \"%s\" to the map dictionary "
                            "because the name already exists"};

/* ---- Federated-database and database handles --------------------------------------------- */

const fvError fpieOpenFDfile = {fpiMsgOpenFDfile,
                                "Cannot open the Federated Database \"%s\" for %s because opening "
                                "the Federated Database file failed"};
const fvError fpieCloseFD = {fpiMsgCloseFD, "Cannot close the Federated Database \"%s\""};
const fvError fpieDeleteFD = {fpiMsgDeleteFD, "Cannot delete the Federated Database \"%s\""};
const fvError fpieLockFD = {fpiMsgLockFD, "Cannot lock the Federated Database \"%s\""};
const fvError fpieUnlockFD = {fpiMsgUnlockFD, "Cannot unlock the Federated Database \"%s\""};
const fvError fpieFDptr = {fpiMsgFDptr,
                           "Cannot assign an arbitrary pointer to a Federated Database handle"};
// Creating, replacing and opening a Database each have their own text but share one argument list:
// the Database's name, then the federated database handle in printed form.
const fvError fpieNewDB_FDH = {fpiMsgNewDB_FDH,
                               "Cannot create a new Database \"%s\" because the Federated "
                               "Database handle %s passed in the argument is not valid"};
const fvError fpieReplaceDB_FDH = {fpiMsgReplaceDB_FDH,
                                   "Cannot replace the existing Database \"%s\" because the "
                                   "Federated Database handle %s passed in the argument is not "
                                   "valid"};
const fvError fpieOpenDB_FDH = {fpiMsgOpenDB_FDH,
                                "Cannot open the Database \"%s\" because the Federated Database "
                                "handle %s passed in the argument is not valid"};
const fvError fpieCloseDB = {fpiMsgCloseDB, "Cannot close the Database \"%s\""};
const fvError fpieDeleteDB = {fpiMsgDeleteDB, "Cannot delete the Database \"%s\""};
const fvError fpieLockDB = {fpiMsgLockDB, "Cannot lock the Database \"%s\""};
const fvError fpieUnlockDB = {fpiMsgUnlockDB, "Cannot unlock the Database \"%s\""};
const fvError fpieDBptr = {fpiMsgDBptr, "Cannot assign an arbitrary pointer to a Database handle"};
// Both bounds are int arguments, the lower first, so the text does not depend on the actual range.
const fvError fpieRange = {fpiMsgRange,
                           "The Database id must be between \"%d\" and \"%d\". Processing "
                           "terminated"};
const fvError fpieReplaceObj = {fpiMsgReplaceObj, "Cannot replace a Basic Object or Container"};

/* ---- Locks, check-out and versions through handles ---------------------------------------- */

const fvError fpieGetDefVersGene = {fpiMsgGetDefVersGene,
                                    "Cannot get the default version because the association from "
                                    "the object to the genealogy object cannot be found"};
// Finding the default version takes two links, from the object to its genealogy object and from
// there to the version. fpieGetDefVersGene reports the first link missing; this one reports the
// second and prints the genealogy object that was reached, as a string.
const fvError fpieGetDefVersAssoc = {fpiMsgGetDefVersAssoc,
                                     "Cannot get the default version because the association from "
                                     "the genealogy object %s to the default version cannot be "
                                     "found"};
// Failing to open the object is kept apart from opening it and finding no association, which is
// what fpieGetPrevVersAssoc reports.
const fvError fpieGetPrevVersOpen = {fpiMsgGetPrevVersOpen,
                                     "Cannot get the previous version because the object cannot be "
                                     "opened for reading to get the association"};
const fvError fpieGetPrevVersAssoc = {fpiMsgGetPrevVersAssoc,
                                      "Cannot get the previous version because the association "
                                      "from the object to the previous version cannot be found"};
const fvError fpieLockModeNotValid = {fpiMsgLockModeNotValid, "The lock mode is not valid"};
const fvError fpieVersModeNotValid = {fpiMsgVersModeNotValid, "The versioning mode is not valid"};

/* ---- Associations through the C interface ------------------------------------------------- */

const fvError fpieSubAssocUpdate = {
    fpiMsgSubAssocUpdate,
    "Cannot subtract the association because the object cannot be opened for updating"};
// Getting an association needs the object open for reading only, while adding or subtracting one
// changes the object and needs it open for updating. Hence the different wording.
const fvError fpieGetAssoc = {
    fpiMsgGetAssoc, "Cannot get the association because the object cannot be opened for reading"};
// The string is the verb after "Cannot", such as "add" or "get", so one record serves the
// different association calls.
const fvError fpieAssocShape = {fpiMsgAssocShape,
                                "Cannot %s the association because the association type "
                                "information cannot be found"};
const fvError fpieAssocItrMode = {fpiMsgAssocItrMode,
                                  "Cannot use the iterator to iterate through an association "
                                  "because the iterator type is wrong"};

// Raises a record for an object that may be absent. The values after the handle must match the
// conversions of the record's text in number, order and type, for the compiler does not check
// them: fpieVArrayBound needs two unsigned ints, fpieDBIDNotValid one int. A call without an
// object still has to pass a null pointer, because the values are read from behind that parameter.
int fvSignal(fvErrorLevel level, const fvError &record, const fpiHandle<fvObj> *handle, ...) {
    va_list arguments;
    va_start(arguments, handle);
    // The null test comes first because &handle->h must not be formed from a null pointer; null
    // then tells fciSignal_vl() that there is no object.
    const int result = fciSignal_vl(level, &record, handle != nullptr ? &handle->h : nullptr,
                                    arguments);
    // Must run before the function returns, which is why the result is held in a variable instead
    // of being returned directly.
    va_end(arguments);
    return result;
}

// The form for callers that have a handle at hand. An object handle is passed on in every case,
// even a null one, whereas the pointer form can leave it out.
int fvSignal(fvErrorLevel level, const fvError &record, fpiHandle<fvObj> handle, ...) {
    va_list arguments;
    va_start(arguments, handle);
    // Points into this call's own copy of the handle, which lives until the return; the address is
    // good only for the duration of the signal.
    const int result = fciSignal_vl(level, &record, &handle.h, arguments);
    va_end(arguments);
    return result;
}

// Replaces the operation text for good, with nothing to restore it later. fpiOperationScope is the
// form that puts the former text back.
void fpiSetOperation(const char *text) {
    fehSessionData *errors = fehSessionDataGetFunction();
    // Only the pointer is stored, so the text must outlive its use, as a string literal does.
    // Without a session block the call does nothing.
    if (errors != nullptr) errors->operation = text;
}

// Marks the start of an interface call and makes text the session's operation until the scope
// ends. Scopes nest: an inner one saves the outer text and gives it back. The number of exceptions
// in flight is noted here so that the destructor can tell a normal end from unwinding.
fpiOperationScope::fpiOperationScope(const char *text)
    : block_(fehSessionDataGetFunction()), saved_(nullptr),
      exceptions_(std::uncaught_exceptions()) {
    // Stands before the null test because the destructor calls fsmLeaveCall() in every case;
    // returning first would leave the two out of balance.
    fsmEnterCall();
    if (block_ == nullptr) return;
    saved_ = block_->operation;
    // The former text was saved on the line before; in the other order the scope would save its
    // own text and the outer one would be lost.
    block_->operation = text;
}

/* The block is looked up again: an operation may have made another
 * session current, whose text is then cleared rather than given the
 * first session's. */
fpiOperationScope::~fpiOperationScope() {
    // The owed abort's messages still carry this operation's name.
    fsmLeaveCall(std::uncaught_exceptions() <= exceptions_);
    fehSessionData *errors = fehSessionDataGetFunction();
    // If there was no session at entry and the operation made one, block_ is null and differs from
    // the new block, so the text is cleared in that case as well.
    if (errors != nullptr) errors->operation = errors == block_ ? saved_ : nullptr;
}

// Hands the current session's error block to fvThrowException(), so what is thrown depends on the
// session current at this moment, not on an argument.
void fpiThrow(void) { fvThrowException(fehSessionDataGetFunction()); }

// Puts fvNullErrorHandler in place of the session's handler for the life of the scope. The error
// count is left alone, so errors raised meanwhile still count as pending afterwards; fpiQuietScope
// is the form that drops them too.
fpiNullHandlerScope::fpiNullHandlerScope() : saved_(nullptr), active_(false) {
    fehSessionData *errors = fehSessionDataGetFunction();
    // Leaves active_ false, so the destructor of a scope that replaced nothing also restores
    // nothing.
    if (errors == nullptr) return;
    saved_ = errors->errorHandler;
    // The displaced handler is recorded in the session block as well as in the scope, so code that
    // has only the block can still find it.
    errors->savedErrorHandler = saved_;
    errors->errorHandler = fvNullErrorHandler;
    active_ = true;
}

fpiNullHandlerScope::~fpiNullHandlerScope() {
    // Without this test a scope built before a session existed would write its null saved_ over
    // the handler of a session made since.
    if (!active_) return;
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = saved_;
}

// Silences the handler as fpiNullHandlerScope does and also remembers how many errors were
// pending, so that those raised inside the scope can be forgotten at its end.
fpiQuietScope::fpiQuietScope() : saved_(nullptr), pending_(0), active_(false) {
    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors == nullptr) return;
    saved_ = errors->errorHandler;
    errors->savedErrorHandler = saved_;
    errors->errorHandler = fvNullErrorHandler;
    // The count at entry marks the border between the caller's errors, which are kept, and those
    // of the scope.
    pending_ = errors->count;
    active_ = true;
}

fpiQuietScope::~fpiQuietScope() {
    if (!active_) return;
    if (fehSessionData *errors = fehSessionDataGetFunction()) {
        // When scopes nest, the inner one saved the null handler and puts that back here; only the
        // outermost one brings back the original, so the session stays silent until then.
        errors->errorHandler = saved_;
        // Only ever lowers the count. With 2 errors pending at entry and 5 now, it goes back to 2;
        // if the work inside cleared them down to 0, it stays 0 and the old errors are not brought
        // back.
        if (errors->count > pending_) errors->count = pending_;
    }
}
