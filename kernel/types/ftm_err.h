/*
 * ftm_err: the error records of the type manager and the schema interface,
 * and the schema interface's quiet reports.
 *
 * The type manager's records (prefix ftme, 1101 to 1147) insert strings with
 * "%s"; the schema interface's (prefix ftie, 1201 to 1342) bound each
 * inserted string with "%.99s", so that a message fits the 256-character
 * message buffer of the type manager's session block. Numbers lie in the
 * type manager's catalog range 1000 to 1999, so a catalog may replace any
 * text by number. 1261 is shared by two records; 1129, 1138, 1139 and 1262
 * to 1299 have none.
 *
 * A caller signals a record with fciSignal at the level its operation
 * chooses. The pending warning and the pending error (ftiWarn, ftiError)
 * record an error as the session's last error without calling any handler:
 * the schema interface reports a schema or class that does not exist that
 * way.
 */
#ifndef FV_TYPES_FTM_ERR_H
#define FV_TYPES_FTM_ERR_H

#include <stddef.h>

#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Type manager ---------------------------------------------------------- */

extern const fvError ftmeOutOfMemory;         /* 1101 */
extern const fvError ftmeDuplicateClassEntry; /* 1102 */
extern const fvError ftmeDuplicateAssocEntry; /* 1103 */
extern const fvError ftmeCantOpenAlignDescs;  /* 1104 */
extern const fvError ftmeDanglingStruct;      /* 1105 */
extern const fvError ftmeSchemaIter;          /* 1106 */
extern const fvError ftmeCantInit;            /* 1107 */
extern const fvError ftmeAlreadyLoaded;       /* 1108 */
extern const fvError ftmeNotLoaded;           /* 1109 */
extern const fvError ftmeTooManyUnLocks;      /* 1110 */
extern const fvError ftmeCorruptSchema;       /* 1111 */
extern const fvError ftmeBadConvertArch;      /* 1112 */
extern const fvError ftmeNoEntry;             /* 1113 */
extern const fvError ftmeConversionError;     /* 1114 */
extern const fvError ftmeProgLength;          /* 1115 */
extern const fvError ftmeOffsetsLength;       /* 1116 */
extern const fvError ftmeNoSuchVarray;        /* 1117 */
extern const fvError ftmePitchAssert;         /* 1118 */
extern const fvError ftmeStructFound;         /* 1119 */
extern const fvError ftmeInternalProgN;       /* 1120 */
extern const fvError ftmeAlignsLength;        /* 1121 */
extern const fvError ftmeCantOpenName;        /* 1122 */
extern const fvError ftmeIncompatTM;          /* 1123 */
extern const fvError ftmeArchMismatch;        /* 1124 */
extern const fvError ftmeArchMismatchII;      /* 1125 */
extern const fvError ftmeArchMismatchIII;     /* 1126 */
extern const fvError ftmeInitError;           /* 1127 */
extern const fvError ftmeSchemaUnavailable;   /* 1128 */
extern const fvError ftmeShapeEntryMismatch;  /* 1130 */
extern const fvError ftmeInverseOfUniAssoc;   /* 1131 */
extern const fvError ftmeNoVTablePtr;         /* 1132 */
extern const fvError ftmeCreateObject;        /* 1133 */
extern const fvError ftmeCreateAssoc;         /* 1134 */
extern const fvError ftmeLoadProblem;         /* 1135 */
extern const fvError ftmeSchemaSetup;         /* 1136 */
extern const fvError ftmeArchTypeTooLarge;    /* 1137 */
extern const fvError ftmeShapingProgError;    /* 1140 */
extern const fvError ftmeShapingDAProgError;  /* 1141 */
extern const fvError ftmeCantInitConvFunc;    /* 1142 */
extern const fvError ftmeDCantInitConvFunc;   /* 1143 */
extern const fvError ftmeUICantInitConvFunc;  /* 1144 */
extern const fvError ftmeDICantInitConvFunc;  /* 1145 */
extern const fvError ftmeUEvolNoConvFunc;     /* 1146 */
extern const fvError ftmeShapingNoConvProg;   /* 1147 */

/* ---- Schema interface ------------------------------------------------------ */

extern const fvError ftieVERSIONING_REQUIRED;            /* 1201 */
extern const fvError ftieMEMBER_POSITION;                /* 1202 */
extern const fvError ftieMEMBER_NAME;                    /* 1203 */
extern const fvError ftieMEMBER_TYPE;                    /* 1204 */
extern const fvError ftieMEMBER_ID;                      /* 1205 */
extern const fvError ftieMEMBER_UNVALIDATED;             /* 1206 */
extern const fvError ftieCLASS_NOT_FOUND;                /* 1207 */
extern const fvError ftieCLASS_NOT_FOUND_BY_NUM;         /* 1208 */
extern const fvError ftieCAN_NOT_EMBED_DB_FD_OR_AP;      /* 1209 */
extern const fvError ftieARRAY_OF_SUPERCLASS;            /* 1210 */
extern const fvError ftieMULTIPLE_PERSISTENCE;           /* 1211 */
extern const fvError ftieEMBEDDED_IS_PERSISTENT;         /* 1212 */
extern const fvError ftieASSOC_ON_NON_PERSISTENT;        /* 1213 */
extern const fvError ftieCAN_NOT_USE_FTIMEMBER;          /* 1214 */
extern const fvError ftieSCHEMA_NOT_OPEN_FOR_UPDATE;     /* 1215 */
extern const fvError ftieTOO_MANY_TYPES;                 /* 1216 */
extern const fvError ftieTOO_MANY_ASSOCS;                /* 1217 */
extern const fvError ftieTOO_MANY_SCHEMAS;               /* 1218 */
extern const fvError ftieSCHEMA_ALREADY_EXISTS;          /* 1219 */
extern const fvError ftieCOULD_NOT_OPEN_SYS_SCHEMA;      /* 1220 */
extern const fvError ftieCOULD_NOT_OPEN_SYS_DB;          /* 1221 */
extern const fvError ftieCOULD_NOT_ALLOC_SCHEMA_NUM;     /* 1222 */
extern const fvError ftieINVALID_PRIOR_VERSION;          /* 1223 */
extern const fvError ftieINVALID_CREATE_MODE;            /* 1224 */
extern const fvError ftieVERSION_AFTER_LATEST;           /* 1225 */
extern const fvError ftieVERSION_NOT_FOUND;              /* 1226 */
extern const fvError ftieREAD_ONLY_CLASS;                /* 1227 */
extern const fvError ftieNO_MEMBERS_FOUND;               /* 1228 */
extern const fvError ftieWRONG_NUMBER_OF_MEMBERS;        /* 1229 */
extern const fvError ftieCOULD_NOT_VERSION;              /* 1230 */
extern const fvError ftieCOULD_NOT_NAME_SCHEMA;          /* 1231 */
extern const fvError ftieCOULD_NOT_OPEN_SCHEMA;          /* 1232 */
extern const fvError ftieSCHEMA_NOT_FOUND;               /* 1233 */
extern const fvError ftieSCHEMA_NOT_FOUND_BY_NUM;        /* 1234 */
extern const fvError ftieSCHEMA_NAME_NUMBER_MISMATCH;    /* 1235 */
extern const fvError ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE; /* 1236 */
extern const fvError ftieNO_CLASS_NAME_OR_NUMBER_SCOPE;  /* 1237 */
extern const fvError ftieCOULD_NOT_LINK_SCHEMA;          /* 1238 */
extern const fvError ftieCOULD_NOT_OPEN_CLASS;           /* 1239 */
extern const fvError ftieBAD_VERSION_NUMBER;             /* 1240 */
extern const fvError ftieINVALID_BASE_TYPE;              /* 1241 */
extern const fvError ftieOTHER_END_NOT_BIASSOC;          /* 1242 */
extern const fvError ftieOTHER_END_DISAGREES;            /* 1243 */
extern const fvError ftieFTICLASS_INTERNAL_MISMATCH;     /* 1244 */
extern const fvError ftieFTICLASS_REF_MISMATCH;          /* 1245 */
extern const fvError ftieFTICLASS_TOO_MANY_CLOSES;       /* 1246 */
extern const fvError ftieNO_DELETE_MEMBER_ASSOC;         /* 1247 */
extern const fvError ftieCLASS_ALREADY_OPEN;             /* 1248 */
extern const fvError ftieCLASSREF_DESTRUCTOR_FAILED;     /* 1249 */
extern const fvError ftieCLASS_NOT_OPEN;                 /* 1250 */
extern const fvError ftieCLASS_NUMBER_BAD;               /* 1251 */
extern const fvError ftieFIRST_NUMBER;                   /* 1252 */
extern const fvError ftieNO_ASSOC_FROM_DDL;              /* 1253 */
extern const fvError ftieNUMBER_NOT_IN_SCHEMA;           /* 1254 */
extern const fvError ftieNUMBER_OVERLAP;                 /* 1255 */
extern const fvError ftieMUST_BE_PERSISTENT;             /* 1256 */
extern const fvError ftieCANNOT_FIX_UNIASSOC;            /* 1257 */
extern const fvError ftieCANNOT_FIX_BIASSOC;             /* 1258 */
extern const fvError ftieNOT_IMPLEMENTED_YET;            /* 1259 */
extern const fvError ftieCOULD_NOT_ADD_DEFAULT;          /* 1260 */
extern const fvError ftieCOULD_NOT_ADD_CHANGE_BASE;      /* 1261 */
extern const fvError ftieCOULD_NOT_ADD_DEFAULT_NO;       /* 1261 */
extern const fvError ftieBAD_REF_OR_ASSOC;               /* 1300 */
extern const fvError ftieTYPES_DONT_MATCH;               /* 1301 */
extern const fvError ftieEXPR_TOO_LONG;                  /* 1302 */
extern const fvError ftieNONTERMINAL;                    /* 1303 */
extern const fvError ftieBAD_MEMBER_NAME;                /* 1304 */
extern const fvError ftieEXTRANEOUS_IN_EXPR;             /* 1305 */
extern const fvError ftieREF_IN_VARRAY_LIMITATION;       /* 1306 */
extern const fvError ftiREF_IN_VARRAY_INTERNAL;          /* 1307 */
extern const fvError ftieUNEXPECTED;                     /* 1308 */
extern const fvError ftieINDEX_SPECIFIED;                /* 1309 */
extern const fvError ftieINDEX_OUT_OF_BOUNDS;            /* 1310 */
extern const fvError ftieTRAVERSE_NONTYPED_OID;          /* 1311 */
extern const fvError ftieNEED_ARRAY_INDEX;               /* 1312 */
extern const fvError ftieNEED_VARRAY_INDEX;              /* 1313 */
extern const fvError ftieNON_TO_ONE_ASSOC;               /* 1314 */
extern const fvError ftieUNDEFINED_ASSOC;                /* 1315 */
extern const fvError ftieBAD_INLINE_MODE;                /* 1316 */
extern const fvError ftieNO_FIELD_NAME;                  /* 1317 */
extern const fvError ftieOUT_OF_MEMORY;                  /* 1318 */
extern const fvError ftieONE_INDEX_FOR_ARRAY;            /* 1319 */
extern const fvError ftieMALFORMED_EXPR;                 /* 1320 */
extern const fvError ftieNOT_FIND_CLASS;                 /* 1321 */
extern const fvError ftieNEED_BRACKET;                   /* 1322 */
extern const fvError ftieERR_GETTING_OFFSET;             /* 1323 */
extern const fvError ftieNO_QUERY_PLAN;                  /* 1324 */
extern const fvError ftieNOT_OPEN_ASSOC;                 /* 1325 */
extern const fvError ftieBAD_FIELD_TYPE;                 /* 1326 */
extern const fvError ftieNON_TERMINAL_ON_SEARCH;         /* 1327 */
extern const fvError ftieLOAD_CLASS_FAILED;              /* 1328 */
extern const fvError ftieOBJ_CREATE_FAILED;              /* 1329 */
extern const fvError ftieBIND_NAME_FAILED;               /* 1330 */
extern const fvError ftieUNKNOWN_VISIBILITY;             /* 1331 */
extern const fvError ftieUNSUPPORTED_CONVERSION;         /* 1332 */
extern const fvError ftieNOT_SQL_SCOPE_OBJ;              /* 1333 */
extern const fvError ftieNOT_SQL_TABLE;                  /* 1334 */
extern const fvError ftieINHERITED_NOT_SQL_TABLE;        /* 1335 */
extern const fvError ftieCOULDNT_OPEN_FOR_DEL;           /* 1336 */
extern const fvError ftieHAS_ASSOCS_NO_DEL;              /* 1337 */
extern const fvError ftieFTM_SHAPE_DEL_FAILED;           /* 1338 */
extern const fvError ftieFTM_DEL_TYPEN_MISMATCH;         /* 1339 */
extern const fvError ftieENTRYIDTABLE_DEL_FAILED;        /* 1340 */
extern const fvError ftieCOULD_NOT_CHANGE;               /* 1341 */
extern const fvError ftieCLASS_NAME_TOO_LONG;            /* 1342 */

/* Every record above, type manager first, in number order (the two records
 * of 1261 in the order listed). */
extern const fvError *const ftmErrorRecords[];
extern const size_t ftmErrorRecordCount;

/* The pending warning: the current session's last error becomes level 1
 * (warning) with this record (the global record itself, so the state stays
 * valid), and the record's text formatted with text goes to the type
 * manager's message buffer (ftmMessageBuffer), cut to fit. No handler is
 * called; nothing happens without a session. */
void ftiWarn(const fvError *record, const char *text);

/* The type manager's message buffer of the current session: the text of the
 * last pending warning or error; null without a session block. */
const char *ftmMessageBuffer(void);

#ifdef __cplusplus
}

/* The pending error: as ftiWarn at level 2, with no argument or one of the
 * given type. Exported with the schema interface; nothing in the kernel
 * calls them. */
void ftiError(const fvError &record);
void ftiError(const fvError &record, unsigned number);
void ftiError(const fvError &record, int number);
void ftiError(const fvError &record, const char *text);
/* The pending warning with a number for the record's "%d". */
void ftiWarn(const fvError &record, int number);
#endif

#endif
