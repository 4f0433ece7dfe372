/*
 * fsm_logfmt: the journal's byte format, named once.
 *
 * A journal file is a label followed by records back to back; each record
 * is a 14-byte header, `length` bytes of payload and, from format version
 * 21 on, a 4-byte check. Every integer is in the byte order of the machine
 * that wrote the journal, whose machine type stands in the label's first
 * byte. The writer, the reader, the converter and the printer take every
 * offset, width and kind number from here; no other file spells one out.
 *
 * Versions. This build writes version 21 and reads 20 and 21; the label's
 * version byte (offset 1 in both) tells them apart.
 * - Version 21: a 19-byte label {machine type, version, partition,
 *   timestamp, source, generation, label check} and records of header,
 *   payload and record check.
 * - Version 20: an 11-byte label (the first five fields) and records of
 *   header and payload only, without generation and without checks.
 *
 * The generation is a number that differs for every use of a journal file
 * (one transaction's journal, from its label on): the writer takes the
 * previous use's generation plus one when it knows it (the file's cached
 * entry, or the label the file held when it was opened, when that label
 * verifies), otherwise a number from the clock; never 0. Every copy of a
 * journal carries the same generation.
 *
 * The checks are CRC-32C (Castagnoli: reflected polynomial 0x82F63B78,
 * initial value and final exclusive-or 0xFFFFFFFF; "123456789" gives
 * 0xE3069283), computed in software:
 * - label check: over the label's first 15 bytes as they stand in the file
 *   (fsmLogLabelCheckedSize), stored at fsmLogLabelCheckOffset;
 * - record check: over the generation as four bytes, least significant
 *   first, followed by the record's header and payload as they stand in
 *   the file; stored right after the payload.
 * Both are stored as u32 in the writer's byte order. A record that does not
 * verify ends the journal where it starts. Because the generation comes
 * first and every other byte is the same, a record written whole under one
 * generation never verifies under another: the two CRCs of equal-length
 * inputs differ by the CRC of (g1 ^ g2) followed by zeros, which is never 0
 * for g1 != g2 (the polynomial's constant term is 1).
 *
 * Back-links name record starts; the next record starts at the end of the
 * previous one's check (version 21) or payload (version 20).
 *
 * Payloads are sequences of the primitive encodings below, with no padding:
 * u8, u16, u32/i32, string (u32 count including the NUL, 0 for a null
 * string), counted bytes (u32 count, then the bytes), OID (four u16), map
 * descriptor (u16 db, u16 container, u32 page, u16 slot), the 404-byte
 * container record (no count), replica names, tie-breakers and replica
 * lists (fsm_logrec.h).
 *
 * Kind 12 (PAGE) holds a page of a database file whole, as the file
 * stored it before the transaction first wrote it in place: u16 database
 * of the file, u32 physical page, then counted bytes, the page exactly as
 * it stood in the file (its own machine type in byte 0, never converted by
 * the journal's readers), or a count of 0 for a page the transaction made,
 * which held nothing to put back.
 */
#ifndef FV_TRANSACTIONS_FSM_LOGFMT_H
#define FV_TRANSACTIONS_FSM_LOGFMT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The format version this build writes, and the earlier one it still reads. */
enum { fsmLogFormatVersion = 21, fsmLogFormatVersionNoCheck = 20 };

/* ---- Label (fsmLogRecLabel), at offset 0 of every copy ------------------------ */
enum {
    fsmLogLabelArchOffset = 0,        /* u8: machine type of the writer */
    fsmLogLabelVersionOffset = 1,     /* u8: format version */
    fsmLogLabelLfdOffset = 2,         /* u32: partition whose directory holds this copy */
    fsmLogLabelTimestampOffset = 6,   /* u32: label timestamp; 0 while the copy is filled */
    fsmLogLabelSrcOffset = 10,        /* u8: fsmLogSrcType */
    fsmLogLabelSizeNoCheck = 11,      /* a version 20 label ends here */
    fsmLogLabelGenerationOffset = 11, /* u32: the use's generation (version 21) */
    fsmLogLabelCheckOffset = 15,      /* u32: CRC-32C of the label's first 15 bytes */
    fsmLogLabelCheckedSize = fsmLogLabelCheckOffset,
    fsmLogLabelSize = 19, /* a version 21 label */
    /* The INFO record always follows the label. */
    fsmLogFirstRecordOffset = fsmLogLabelSize,
    fsmLogFirstRecordOffsetNoCheck = fsmLogLabelSizeNoCheck
};

/* ---- Record header (fsmLog) --------------------------------------------------- */
enum {
    fsmLogHeaderTranIdOffset = 0, /* u32: the transaction's id at the lock server */
    fsmLogHeaderOffsetOffset = 4, /* i32: start of the previous record (0 for INFO) */
    fsmLogHeaderLengthOffset = 8, /* u32: payload bytes, header excluded */
    fsmLogHeaderIdOffset = 12,    /* u8: micro-transaction id */
    fsmLogHeaderTypeOffset = 13,  /* u8: fsmLogRecType */
    fsmLogHeaderSize = 14,
    /* Version 21: u32 CRC-32C of the generation, header and payload, right
     * after the payload (at fsmLogHeaderSize + length). */
    fsmLogRecordCheckSize = 4
};

/* ---- The check (CRC-32C) -------------------------------------------------------- */
enum { fsmLogCheckPolynomial = 0x82F63B78u }; /* reflected form of 0x1EDC6F41 */
enum { fsmLogCheckGenerationSize = 4 };       /* the generation's bytes opening a record's check */

/* ---- Primitive widths ------------------------------------------------------- */
enum {
    fsmLogU8Size = 1,
    fsmLogU16Size = 2,
    fsmLogU32Size = 4,
    fsmLogCountSize = 4, /* the count before strings and counted bytes */
    fsmLogOidSize = 4 * fsmLogU16Size,
    fsmLogMapDescSize = 2 * fsmLogU16Size + fsmLogU32Size + fsmLogU16Size,
    fsmLogOcDiskSize = 404,    /* the container record, written without a count */
    fsmLogVmapHeaderSize = 16, /* a page map's header; its mapSize u16 stands at 10 */
    fsmLogVmapMapSizeOffset = 10,
    fsmLogVmapEntrySize = 4,
    fsmLogRegionEntrySize = 8, /* {pNum, size}; entry 0 holds {total, entries} */
    fsmLogTransHostMax = 127   /* characters of the INFO record's host name */
};

/* ---- Record kinds (fsmLogRecType); 107, 110 and 126 are not used -------------- */
typedef enum fsmLogRecType {
    FSM_LOG_INFO = 1,
    FSM_LOG_ADD = 2,
    FSM_LOG_DELETE_MAP = 3,
    FSM_LOG_UPDATE_OC = 4,
    FSM_LOG_BEOT = 5,
    FSM_LOG_FPMAP = 6,
    FSM_LOG_COC = 7,
    FSM_LOG_DELETE_LARGE_MAP = 8,
    FSM_LOG_UPGRADE_FILE = 9,
    FSM_LOG_LINK = 10,
    FSM_LOG_PREPARE = 11,
    FSM_LOG_PAGE = 12,
    FSM_LOG_ADDOC = 101,
    FSM_LOG_DELOC = 102,
    FSM_LOG_COMOC = 103, /* recognised by readers, never written */
    FSM_LOG_DELDB = 104,
    FSM_LOG_CREDB = 105,
    FSM_LOG_CONNECT = 106,
    FSM_LOG_MOVEOC = 108,
    FSM_LOG_MOVEDB = 109,
    FSM_LOG_BCOM = 111, /* recognised by readers, never written */
    FSM_LOG_ECOM = 112,
    FSM_LOG_CRELFD = 113,
    FSM_LOG_DELLFD = 114,
    FSM_LOG_CREIDX = 115,
    FSM_LOG_DELIDX = 116,
    FSM_LOG_CRIOBJ = 117,
    FSM_LOG_DLIOBJ = 118,
    FSM_LOG_CREATE_DBREP_OBJ = 119,
    FSM_LOG_CREATE_DBREP_FILE = 120,
    FSM_LOG_DEL_DBREP_OBJ = 121,
    FSM_LOG_DEL_DBREP_FILE = 122,
    FSM_LOG_DEL_DB_OBJ = 123,
    FSM_LOG_CHG_DBREP_WEIGHT = 124,
    FSM_LOG_MV_DBREP_FILE = 125,
    FSM_LOG_CRE_DBTIEBKR_OBJ = 127,
    FSM_LOG_CHG_DBTIEBKR_OBJ = 128,
    FSM_LOG_DEL_DB_TIEBKR_OBJ = 129,
    FSM_LOG_DB_TIEBKR = 130,
    FSM_LOG_ATTACHDB = 131,
    FSM_LOG_PURGEAPS = 132,
    FSM_LOG_CHG_LFD = 140, /* a partition's information as it was before a change */
    FSM_LOG_DEL_DB_LOC = 141 /* a database's location a purge of partitions removed */
} fsmLogRecType;

/* Kinds above this are logical records (kept until the transaction ends). */
enum { fsmLogLastPhysicalKind = FSM_LOG_PAGE, fsmLogFirstLogicalKind = FSM_LOG_ADDOC };

/* ---- Where a copy came from (fsmLogSrcType), the label's last byte ------------ */
typedef enum fsmLogSrcType {
    fsmLogSrcUnknown = 0,
    fsmLogSrcRecreated = 1,
    fsmLogSrcUpdated = 2,
    fsmLogSrcOriginal = 3
} fsmLogSrcType;

/* ---- Payloads of fixed size ------------------------------------------------- */
enum {
    fsmLogAddSize = fsmLogMapDescSize + 2 * fsmLogU32Size,    /* 18 */
    fsmLogUpgradeFileSize = fsmLogU16Size + 4 * fsmLogU8Size, /* 6 */
    fsmLogLinkSize = 4 * fsmLogU32Size,                       /* 16 */
    fsmLogDBSize = fsmLogU16Size,                             /* 2 */
    fsmLogMoveOcSize = 2 * fsmLogU16Size + 3 * fsmLogU32Size, /* 16 */
    fsmLogNewIdxSize = fsmLogOidSize,                         /* 8 */
    fsmLogDelIdxSize = fsmLogOidSize + fsmLogU8Size + fsmLogU16Size + 2 * fsmLogU32Size +
                       fsmLogOidSize,                             /* 27 */
    fsmLogCreateDBRepObjSize = fsmLogU16Size + 2 * fsmLogU32Size, /* 10 */
    fsmLogDelDBRepObjSize = fsmLogU16Size + 3 * fsmLogU32Size,    /* 14 */
    fsmLogChgDBRepWtSize = fsmLogU16Size + 2 * fsmLogU32Size,     /* 10 */
    fsmLogDBTieBkrObjSize = fsmLogU16Size + fsmLogU32Size,        /* 6 */
    fsmLogNukeLfdSize = fsmLogU32Size, /* 4: the partition's number, all of the first layout */
    /* PAGE: u16 database, u32 page, then the counted page as stored (the
     * session's page size, or a count of 0: the page held nothing). */
    fsmLogPageHeadSize = fsmLogU16Size + fsmLogU32Size, /* 6 */
    fsmLogEmptyReplListSize = 2 * fsmLogU32Size                   /* 8 */
};

/* The label's size and the check that follows each payload, by version. */
static inline unsigned fsmLogLabelSizeOf(int version) {
    return version == fsmLogFormatVersionNoCheck ? fsmLogLabelSizeNoCheck : fsmLogLabelSize;
}
static inline unsigned fsmLogCheckSizeOf(int version) {
    return version == fsmLogFormatVersionNoCheck ? 0 : fsmLogRecordCheckSize;
}

#ifdef __cplusplus
static_assert(fsmLogLabelVersionOffset == fsmLogLabelArchOffset + fsmLogU8Size, "label");
static_assert(fsmLogLabelLfdOffset == fsmLogLabelVersionOffset + fsmLogU8Size, "label");
static_assert(fsmLogLabelTimestampOffset == fsmLogLabelLfdOffset + fsmLogU32Size, "label");
static_assert(fsmLogLabelSrcOffset == fsmLogLabelTimestampOffset + fsmLogU32Size, "label");
static_assert(fsmLogLabelSizeNoCheck == fsmLogLabelSrcOffset + fsmLogU8Size, "label size");
static_assert(fsmLogLabelGenerationOffset == fsmLogLabelSizeNoCheck, "label");
static_assert(fsmLogLabelCheckOffset == fsmLogLabelGenerationOffset + fsmLogU32Size, "label");
static_assert(fsmLogLabelSize == fsmLogLabelCheckOffset + fsmLogU32Size, "label size");
static_assert(int(fsmLogRecordCheckSize) == int(fsmLogU32Size), "record check");
static_assert(fsmLogHeaderOffsetOffset == fsmLogHeaderTranIdOffset + fsmLogU32Size, "header");
static_assert(fsmLogHeaderLengthOffset == fsmLogHeaderOffsetOffset + fsmLogU32Size, "header");
static_assert(fsmLogHeaderIdOffset == fsmLogHeaderLengthOffset + fsmLogU32Size, "header");
static_assert(fsmLogHeaderTypeOffset == fsmLogHeaderIdOffset + fsmLogU8Size, "header");
static_assert(fsmLogHeaderSize == fsmLogHeaderTypeOffset + fsmLogU8Size, "header size");
static_assert(fsmLogMapDescSize == 10, "map descriptor");
static_assert(fsmLogAddSize == 18 && fsmLogUpgradeFileSize == 6 && fsmLogLinkSize == 16 &&
                  fsmLogMoveOcSize == 16 && fsmLogNewIdxSize == 8 && fsmLogDelIdxSize == 27 &&
                  fsmLogCreateDBRepObjSize == 10 && fsmLogDelDBRepObjSize == 14 &&
                  fsmLogChgDBRepWtSize == 10 && fsmLogDBTieBkrObjSize == 6 &&
                  fsmLogNukeLfdSize == 4 && fsmLogEmptyReplListSize == 8 && fsmLogPageHeadSize == 6,
              "fixed payload sizes");
#endif

#ifdef __cplusplus
}
#endif

#endif
