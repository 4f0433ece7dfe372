/*
 * suclass: the dump records, their construction from the stored schema,
 * and the writer and reader of their text.
 */
#include "suclass.h"

#include <string.h>

#include <istream>
#include <new>
#include <ostream>

#include "api/fpi_err.h"
#include "api/fpi_varray.h"

// These words stand in a dump where a lookup failed or has no single class. UNKNOWN_CLASS replaces
// the name of a class that was not found, ANY_CLASS is written by suVArrayOid for class number 0,
// and UNKNOWN_MEMBER_NAME stands for the inverse when its class is missing. Being ordinary words,
// they keep the number of words on a line unchanged for the reader.
const char UNKNOWN_CLASS_string[] = "UNKNOWN_CLASS";
const char ANY_CLASS_string[] = "ANY_CLASS";
const char UNKNOWN_MEMBER_NAME_string[] = "UNKNOWN_MEMBER_NAME";

namespace {

/* The writer's constants: the indentation of member lines. */
const char SP4[] = "    ";
// The deeper indentation is for the path ids inside the braces of a base change, written by
// suEmbedded::dump.
const char SP6[] = "      ";

/* The word of a value; a value outside the table writes the table's word
 * for 0, so that the text stays readable. */
const char *visibilityWord(ftiVisibility v) {
    const char *w = suVisibilityString(v);
    return w != nullptr ? w : suVisibilityString(ftiVisUNKNOWN);
}
const char *baseTypeWord(ftiBaseType t) {
    const char *w = suBaseTypeString(t);
    return w != nullptr ? w : suBaseTypeString(ftiTypeUNKNOWN);
}
const char *memberTypeWord(ftiMemberType k) {
    const char *w = suMemberTypeString(k);
    return w != nullptr ? w : suMemberTypeString(ftiMemberINVALID);
}
const char *classTypeWord(ftiClassType t) {
    const char *w = suClassTypeString(t);
    return w != nullptr ? w : suClassTypeString(ftiClassUNKNOWN);
}

/* A text field as written: a null text writes nothing. */
const char *text(const char *t) { return t != nullptr ? t : ""; }

/* Replaces an owned text with a copy of another. */
void replaceText(char *&field, const char *value) {
    // The copy is made before the old text is freed, so value may be the field itself or point
    // into it.
    char *copy = suNewStr(value);
    delete[] field;
    field = copy;
}

/* Replaces an owned text with a heap text the caller hands over. */
void takeText(char *&field, char *value) {
    // value must come from new[], and must not be the text the field already holds, since that one
    // is freed first.
    delete[] field;
    field = value;
}

/* "[n]" when n is not 0. */
void writeSize(std::ostream &out, unsigned n) {
    // A size of 0 means no array and writes nothing, which is how splitSize reads a missing
    // bracket back; 12 writes [12].
    if (n != 0) out << "[" << n << "]";
}

/* One fixed-size word; end of input is 15028. */
int grabWord(std::istream &in, char *word) {
    // The buffer must hold suMaxWord + 1 bytes, the last one for the terminator. Callers declare
    // their word arrays with that size.
    switch (suGrabWord(in, word, suMaxWord + 1)) {
    case suWordEnd: suError(suErrEOF); return 0;
    case suWordTooLong: return 0;
    case suWordRead: break;
    }
    return 1;
}

int grabVisibility(std::istream &in, ftiVisibility &v) {
    char word[suMaxWord + 1];
    // The word is looked up only after it was read; at the end of input the lookup is skipped and
    // v keeps its value.
    return grabWord(in, word) && suGetVisibility(word, v);
}

/* Number readers into fields of other widths. */
int grabU32(std::istream &in, uint32_t &field) {
    // The value goes through a local of the reader's own type, as the reader takes a reference and
    // a field of another type could not be bound to it. The field is written even when the reading
    // fails.
    unsigned v = 0;
    const int ok = suGrabUInt(in, v);
    field = v;
    return ok;
}
int grabI32(std::istream &in, int32_t &field) {
    int v = 0;
    const int ok = suGrabInt(in, v);
    field = v;
    return ok;
}

/* The id line that ends most member records. */
int grabIds(std::istream &in, uint32_t &id, int32_t &position, uint8_t &internal) {
    // Reads in the order the dump methods write: id, position, internal flag. The chain stops at
    // the first failure, so later fields keep their earlier values.
    return grabU32(in, id) && grabI32(in, position) && suGrabBool(in, internal);
}

/* Splits "text[digits..." at its "[": the part before stays in text, the
 * digits give size (0 without "["). */
int splitSize(char *word, unsigned &size) {
    // size is set before anything can fail, so callers may store it without looking at the result.
    // The text scores[12] becomes scores with size 12, and plain scores gives 0. The word is cut
    // in place, so it has to be writable.
    size = 0;
    unsigned char found = 0;
    char *at = nullptr;
    suSkipSubStr(word, '[', found, at);
    if (!found) return 1;
    *at = '\0';
    char *end = nullptr;
    return suGrabSubUInt(at + 1, end, size);
}

/* Owns a word read by suGrabStr. */
struct Word {
    // Null means nothing is owned. The destructor frees the text on an early return, which lets
    // the load methods leave at any failed step without cleaning up.
    char *p = nullptr;
    ~Word() { delete[] p; }
    // classNameMode is 1 where the word holds a class name, alone or inside a type form, and 0 for
    // member names and for the type word of a basic VArray. The old text is freed only after a new
    // one was read, so a failure leaves the object as it was.
    int grab(std::istream &in, unsigned char classNameMode) {
        char *w = nullptr;
        if (!suGrabStr(in, w, classNameMode)) return 0;
        delete[] p;
        p = w;
        return 1;
    }
    // Hands the text over to the caller, who must delete[] it. Clearing p is what keeps the
    // destructor from freeing the same text again.
    char *release() {
        char *r = p;
        p = nullptr;
        return r;
    }
};

/* The class number of an open description: the kernel's rule (its shape
 * number without other versions, else its number-scope name with the
 * schema number), and the shape number when that gives 0. */
unsigned classNumberOf(ftiClassRef &cls) {
    const unsigned number = cls->classNumber();
    return number != 0 ? number : cls->shapeNumber();
}

}  // namespace

/* ---- suMember ------------------------------------------------------------------------------ */

suMember::suMember()
    : memberName_(nullptr), memberType_(ftiMemberINVALID), visibility_(ftiVisUNKNOWN), memberID_(0),
      position_(0), isInternal_(0), hasBeenChecked_(0), toClass_(nullptr) {}

// A descriptor of the invalid kind has no name to ask for, so the kernel's unknown-member name is
// stored instead. The name is copied, and the record does not depend on the descriptor afterwards.
suMember::suMember(ftiMember &d)
    : memberName_(
          suNewStr(d.memberType() == ftiMemberINVALID ? ftiUnknownMemberName : d.memberName())),
      memberType_(d.memberType()), visibility_(d.visibility()), memberID_(d.memberID()),
      position_(d.position()), isInternal_(d.isInternal()), hasBeenChecked_(0), toClass_(nullptr) {}

suMember::~suMember() { delete[] memberName_; }

/* Library code leaves the decision to its caller: these report and answer
 * 0 instead of ending the process. */
unsigned int suMember::otherClass() {
    suError(suErrService, "suMember::otherClass()");
    return 0;
}
unsigned int suMember::otherMember() {
    suError(suErrService, "suMember::otherMember()");
    return 0;
}
int suMember::set_otherClass(unsigned int) {
    suError(suErrService, "suMember::set_otherClass()");
    return 0;
}
int suMember::set_otherMember(unsigned int) {
    suError(suErrService, "suMember::set_otherMember()");
    return 0;
}
// These versions refuse a default value and name the member's kind in the error. suBasic has
// versions of its own that store it.
int suMember::set_defaultVal(double) {
    suError(suErrDefaultValue, memberTypeWord(memberType_));
    return 0;
}
int suMember::set_defaultVal(unsigned char) {
    suError(suErrDefaultValue, memberTypeWord(memberType_));
    return 0;
}
int suMember::set_defaultVal(unsigned short) {
    suError(suErrDefaultValue, memberTypeWord(memberType_));
    return 0;
}
int suMember::set_defaultVal(unsigned int) {
    suError(suErrDefaultValue, memberTypeWord(memberType_));
    return 0;
}

// This line is not read back by the load methods of the members: suClass::load takes the kind word
// to choose the record class, and the member's load starts at the line after it.
void suMember::dumpKindLine(std::ostream &out) {
    out << SP4 << memberTypeWord(memberType_) << std::endl;
}

// Reads a name word with an optional size, such as scores[12]. size is valid even when 0 is
// returned for bad digits, and the name is then kept as well, so a record that fails half-way
// shows what was read of it.
int suMember::loadNameAndSize(std::istream &in, unsigned int &size) {
    Word w;
    if (!w.grab(in, 0)) return 0;
    // The split has to come before the hand-over, because it cuts the bracket off the very text
    // that becomes the member's name.
    const int ok = splitSize(w.p, size);
    takeText(memberName_, w.release());
    return ok;
}

/* ---- suBasic ------------------------------------------------------------------------------- */

suBasic::suBasic() : baseType_(ftiTypeUNKNOWN), arraySize_(0), hasDefaultVal_(0), defaultVal_() {}

// hasDefaultVal_ starts at 0 whatever the stored member has: a default value enters the record
// through set_defaultVal or load.
suBasic::suBasic(ftiBasicDesc &d)
    : suMember(d), baseType_(d.baseType()), arraySize_(d.arraySize()), hasDefaultVal_(0),
      defaultVal_() {}

// Each overload copies the raw bytes of its type to the start of defaultVal_ and does not look at
// baseType_. The caller has to pick the width that belongs to the base type, since dump chooses
// how many bytes to read by baseType_ alone. A narrower value leaves the bytes behind it
// untouched.
int suBasic::set_defaultVal(double value) {
    memcpy(defaultVal_, &value, sizeof value);
    hasDefaultVal_ = 1;
    return 1;
}
int suBasic::set_defaultVal(unsigned char value) {
    memcpy(defaultVal_, &value, sizeof value);
    hasDefaultVal_ = 1;
    return 1;
}
int suBasic::set_defaultVal(unsigned short value) {
    memcpy(defaultVal_, &value, sizeof value);
    hasDefaultVal_ = 1;
    return 1;
}
int suBasic::set_defaultVal(unsigned int value) {
    memcpy(defaultVal_, &value, sizeof value);
    hasDefaultVal_ = 1;
    return 1;
}

// Writes the kind line, then visibility, type and name, then the ids with the default flag, and a
// default line only when the flag is 1. load reads the same words in the same order after the
// kind, so the two must be changed together.
int suBasic::dump(std::ostream &out) {
    dumpKindLine(out);
    out << SP4 << visibilityWord(visibility_) << " " << baseTypeWord(baseType_) << " "
        << text(memberName_);
    writeSize(out, arraySize_);
    out << std::endl;
    out << SP4 << memberID_ << " " << position_ << " " << unsigned(isInternal_) << " "
        << unsigned(hasDefaultVal_) << std::endl;
    if (hasDefaultVal_ == 1) {
        out << SP4 << "default: ";
        // Values are written as the unsigned number of their bits, whatever the type means by
        // them. An INT8 of -1 is written as 255, and a FLOAT32 of 1.0 as 1065353216, which brings
        // back the same bits without rounding.
        switch (baseType_) {
        case ftiTypeINT8:
        case ftiTypeUINT8: out << unsigned(defaultVal_[0]) << std::endl; break;
        case ftiTypeINT16:
        case ftiTypeUINT16: {
            uint16_t v;
            // memcpy is used because defaultVal_ is a byte buffer; reading it through a pointer to
            // a wider type would break the aliasing and alignment rules.
            memcpy(&v, defaultVal_, sizeof v);
            out << unsigned(v) << std::endl;
            break;
        }
        case ftiTypeINT32:
        case ftiTypeUINT32:
        case ftiTypeFLOAT32: {
            uint32_t v;
            memcpy(&v, defaultVal_, sizeof v);
            out << v << std::endl;
            break;
        }
        case ftiTypeFLOAT64:
        case ftiTypeINT64:
        case ftiTypeUINT64: {
            // Eight-byte values are written as two 32-bit halves in memory order. On a
            // little-endian machine a FLOAT64 of 1.0 gives 0 1072693248, and a machine of the
            // other byte order writes the halves the other way round.
            uint32_t half[2];
            memcpy(half, defaultVal_, sizeof half);
            out << half[0] << " " << half[1] << std::endl;
            break;
        }
        default:
            /* No value form: the next line end (or "  }") continues this
             * line. */
            break;
        }
    }
    return 1;
}

// Starts behind the kind word. Fields are filled as they are read and are not reset on failure, so
// after a 0 the record holds the part that was read.
int suBasic::load(std::istream &in) {
    char word[suMaxWord + 1];
    if (!grabVisibility(in, visibility_)) return 0;
    if (!grabWord(in, word) || !suGetBaseType(word, baseType_)) return 0;
    unsigned size = 0;
    const int named = loadNameAndSize(in, size);
    // Stored before the result is tested, since loadNameAndSize sets size on failure as well.
    arraySize_ = size;
    if (!named) return 0;
    if (!grabIds(in, memberID_, position_, isInternal_)) return 0;
    if (!suGrabBool(in, hasDefaultVal_)) return 0;
    // Without the flag the record ends at the id line. Looking for a default line here would
    // consume the next member's kind word.
    if (hasDefaultVal_ != 1) return 1;
    if (!suGrabStrToVerify(in, "default:")) return 0;
    /* The values are read as bounded number words: a damaged value is
     * refused with the reader's error instead of leaving the stream in a
     * failed state. */
    switch (baseType_) {
    case ftiTypeINT8:
    case ftiTypeUINT8: {
        unsigned v = 0;
        if (!suGrabUInt(in, v)) return 0;
        // The cast keeps the low eight bits, so the 255 written for an INT8 of -1 becomes the same
        // byte again.
        defaultVal_[0] = static_cast<unsigned char>(v);
        break;
    }
    case ftiTypeINT16:
    case ftiTypeUINT16: {
        unsigned v = 0;
        if (!suGrabUInt(in, v)) return 0;
        const uint16_t s = static_cast<uint16_t>(v);
        memcpy(defaultVal_, &s, sizeof s);
        break;
    }
    case ftiTypeINT32:
    case ftiTypeUINT32:
    case ftiTypeFLOAT32: {
        unsigned v = 0;
        if (!suGrabUInt(in, v)) return 0;
        memcpy(defaultVal_, &v, sizeof v);
        break;
    }
    case ftiTypeFLOAT64:
    case ftiTypeINT64:
    case ftiTypeUINT64: {
        unsigned half[2] = {0, 0};
        if (!suGrabUInt(in, half[0])) return 0;
        // The first half is stored before the second is read, so a record whose second number is
        // damaged keeps the first one. The offsets 0 and 4 match the order in which dump writes
        // the halves.
        memcpy(defaultVal_, &half[0], 4);
        if (!suGrabUInt(in, half[1])) return 0;
        memcpy(defaultVal_ + 4, &half[1], 4);
        break;
    }
    default: break;
    }
    return 1;
}

/* ---- suEmbedded ---------------------------------------------------------------------------- */

suEmbedded::suEmbedded()
    : className_(nullptr), embeddedClass_(0), isSuperClass_(0), arraySize_(0),
      changeBase_(nullptr) {}

// Looks the embedded class up by shape and keeps that shape's number in embeddedClass_. When the
// shape is not found the number stays 0 and the name becomes UNKNOWN_CLASS, so the record can
// still be written.
suEmbedded::suEmbedded(ftiEmbeddedDesc &d)
    : suMember(d), className_(nullptr), embeddedClass_(0), isSuperClass_(d.isSuperClass()),
      arraySize_(d.arraySize()), changeBase_(nullptr) {
    ftiClassRef shape;
    int found;
    {
        /* A missing class is an answer here, not a warning for the caller. */
        const fpiQuietScope quiet;
        found = shape.findShape(d.embeddedShape()) != 0;
    }
    if (found) {
        className_ = suNewStr(shape->className());
        embeddedClass_ = shape->shapeNumber();
    } else {
        className_ = suNewStr(UNKNOWN_CLASS_string);
    }
}

// The record owns its change base, which arrives through set_changeBase; deleting a null one does
// nothing.
suEmbedded::~suEmbedded() {
    delete[] className_;
    delete changeBase_;
}

void suEmbedded::set_changeBase(suChangeBase *change) {
    // Takes over the change given and frees the one held before. Passing the change already held
    // must not free it, as it would then be kept as a dangling pointer; passing null removes the
    // change.
    if (change != changeBase_) delete changeBase_;
    changeBase_ = change;
}

// A base class is written with a leading colon and without a member name or size; an ordinary
// embedded member has both. For example ": " comes before the visibility and Part for a base,
// while a member is written as the visibility, Part and body[2].
int suEmbedded::dump(std::ostream &out) {
    dumpKindLine(out);
    out << SP4;
    // The space after the colon makes it a word of its own, which is what load compares against.
    if (isSuperClass_) out << ": ";
    out << visibilityWord(visibility_) << " " << text(className_);
    if (!isSuperClass_) {
        out << " " << text(memberName_);
        writeSize(out, arraySize_);
    }
    out << std::endl;
    out << SP4 << embeddedClass_ << std::endl;
    // The last number tells load whether a base change block follows.
    out << SP4 << memberID_ << " " << position_ << " " << unsigned(isInternal_) << " "
        << unsigned(changeBase_ != nullptr ? 1 : 0) << std::endl;
    if (changeBase_ != nullptr) {
        out << SP4 << "base change: " << changeBase_->referencedMember << " "
            << unsigned(changeBase_->changeClass) << " " << changeBase_->pathLength << " {"
            << std::endl;
        // The list keeps the ids themselves in its item pointers, so an item is turned back into a
        // number and must not be dereferenced.
        for (suListLink *l = changeBase_->path.head; l != nullptr; l = l->next)
            out << SP6 << unsigned(reinterpret_cast<uintptr_t>(l->item)) << std::endl;
        out << SP4 << "}" << std::endl;
    }
    return 1;
}

int suEmbedded::load(std::istream &in) {
    char word[suMaxWord + 1];
    if (!grabWord(in, word)) return 0;
    // The first word is either the colon or already the visibility. Only after a colon is another
    // word read, so both forms reach the lookup below with the visibility in word.
    if (strcmp(word, ":") == 0) {
        isSuperClass_ = 1;
        if (!grabWord(in, word)) return 0;
    }
    if (!suGetVisibility(word, visibility_)) return 0;
    Word name;
    if (!name.grab(in, 1)) return 0;
    takeText(className_, name.release());
    // The test follows what dump left out: reading a name for a base class would take the class
    // number on the next line for it.
    if (!isSuperClass_) {
        unsigned size = 0;
        const int named = loadNameAndSize(in, size);
        arraySize_ = size;
        if (!named) return 0;
    }
    if (!grabU32(in, embeddedClass_)) return 0;
    if (!grabIds(in, memberID_, position_, isInternal_)) return 0;
    unsigned char changed = 0;
    if (!suGrabBool(in, changed)) return 0;
    if (changed != 1) return 1;

    // The writer's heading has a space inside, so it arrives as two words and is checked as two.
    if (!suGrabStrToVerify(in, "base") || !suGrabStrToVerify(in, "change:")) return 0;
    suChangeBase *change = new suChangeBase();
    change->member = this;
    // The change is handed to the record before its fields are read. From here on the destructor
    // frees it, so the failures below can simply return.
    set_changeBase(change);
    if (!grabU32(in, change->referencedMember)) return 0;
    if (!suGrabUInt8(in, change->changeClass)) return 0;
    if (!grabU32(in, change->pathLength)) return 0;
    if (!suGrabStrToVerify(in, "{")) return 0;
    // Path words have a limit of their own, so this buffer is separate from word.
    char element[suMaxPathWord + 1];
    while (true) {
        switch (suGrabWord(in, element, sizeof element)) {
        // The end of the input ends the path like a closing brace does, and the ids read so far
        // stay.
        case suWordEnd: return 1;
        case suWordTooLong: return 0;
        case suWordRead: break;
        }
        // The closing brace ends the loop; pathLength is kept as the number read from the text and
        // does not steer it.
        if (strcmp(element, "}") == 0) return 1;
        char *end = nullptr;
        unsigned id = 0;
        if (!suGrabSubUInt(element, end, id)) return 0;
        // The id is stored in the pointer itself, so the list owns no memory for it and nothing
        // has to be freed per item.
        change->path.append(reinterpret_cast<void *>(uintptr_t(id)));
    }
}

/* ---- VArrays ------------------------------------------------------------------------------- */

suVArray::suVArray() : isLVArray_(0), elementArraySize_(0), varrayArraySize_(0) {}

suVArray::suVArray(ftiVArrayDesc &d)
    : suMember(d), isLVArray_(d.isLVArray()), elementArraySize_(d.elementArraySize()),
      varrayArraySize_(d.varrayArraySize()) {}

// dumpHead and dumpTail write the two ends of one line, and the derived class puts its element
// between them: visibility, fvVArray(Part[4]), then the member name. No space may be added inside
// the parentheses, because load reads the whole form as one word.
void suVArray::dumpHead(std::ostream &out) {
    out << SP4 << visibilityWord(visibility_) << " fvVArray(";
}

void suVArray::dumpTail(std::ostream &out) {
    out << ") " << text(memberName_);
    writeSize(out, varrayArraySize_);
    out << std::endl;
}

void suVArray::dumpIds(std::ostream &out) {
    out << SP4 << memberID_ << " " << position_ << " " << unsigned(isInternal_) << std::endl;
}

// number points to the class number field of the kinds that write one on a line of its own;
// suVArrayBasic has none and passes null. Passing null for the others would shift the ids by one
// number.
int suVArray::loadTail(std::istream &in, uint32_t *number) {
    unsigned size = 0;
    const int named = loadNameAndSize(in, size);
    varrayArraySize_ = size;
    if (!named) return 0;
    if (number != nullptr && !grabU32(in, *number)) return 0;
    return grabIds(in, memberID_, position_, isInternal_);
}

namespace {

/* The element of a VArray type word ("fvVArray(element[n])" or
 * "fvVArray(element)"): what follows the first "(" up to a "[" (whose
 * digits give size), or else up to the first ")". The element text stays
 * in the word; element points into it. */
int splitVArrayElement(char *word, char *&element, unsigned &size) {
    unsigned char found = 0;
    char *at = nullptr;
    suSkipSubStr(word, '(', found, at);
    // For fvVArray(Part[4]) the element starts at Part and is cut at the bracket, with size 4. For
    // fvVArray(Part) there is no bracket, size stays 0 and the cut is made at the closing
    // parenthesis instead.
    element = found ? at + 1 : at;
    size = 0;
    suSkipSubStr(element, '[', found, at);
    if (found) {
        *at = '\0';
        char *end = nullptr;
        return suGrabSubUInt(at + 1, end, size);
    }
    return suClipAt(')', element);
}

/* A reference form "fvShortRef(Name)" or "fvRef(Name)" at text: the short
 * flag, the name (cut at its ")", pointed into text) and after pointing
 * past the ")". expected is the text 15032 names on a mismatch. */
int splitReference(char *text, const char *word, const char *expected, unsigned char &isShort,
                   char *&name, char *&after) {
    static const char shortForm[] = "fvShortRef(";
    static const char longForm[] = "fvRef(";
    // The forms are compared with their opening parenthesis included, so neither can be taken for
    // the other, and the name starts right behind it.
    if (strncmp(text, shortForm, sizeof shortForm - 1) == 0) {
        isShort = 1;
        name = text + sizeof shortForm - 1;
    } else if (strncmp(text, longForm, sizeof longForm - 1) == 0) {
        isShort = 0;
        name = text + sizeof longForm - 1;
    } else {
        suError(suErrMatch, expected, word);
        return 0;
    }
    // The name is cut inside the caller's buffer, so name and after are valid only as long as the
    // word they point into. For fvRef(Part)[3]) the name is Part and after points at [3]).
    unsigned char found = 0;
    char *close = nullptr;
    suSkipSubStr(name, ')', found, close);
    if (!found) {
        suError(suErrDelimiter, ')', name);
        return 0;
    }
    *close = '\0';
    after = close + 1;
    return 1;
}

}  // namespace

suVArrayBasic::suVArrayBasic() : elementType_(ftiTypeUNKNOWN) {}

suVArrayBasic::suVArrayBasic(ftiVArrayBasicDesc &d) : suVArray(d), elementType_(d.elementType()) {}

int suVArrayBasic::dump(std::ostream &out) {
    dumpKindLine(out);
    dumpHead(out);
    out << baseTypeWord(elementType_);
    writeSize(out, elementArraySize_);
    dumpTail(out);
    dumpIds(out);
    return 1;
}

// size is stored before the split is tested, as in the other load methods. Basic elements have no
// class number line, hence the null passed to loadTail.
int suVArrayBasic::load(std::istream &in) {
    if (!grabVisibility(in, visibility_)) return 0;
    Word type;
    if (!type.grab(in, 0)) return 0;
    char *element = nullptr;
    unsigned size = 0;
    const int split = splitVArrayElement(type.p, element, size);
    elementArraySize_ = size;
    if (!split || !suGetBaseType(element, elementType_)) return 0;
    return loadTail(in, nullptr);
}

suVArrayStruct::suVArrayStruct() : elementClassName_(nullptr), elementClass_(0) {}

// The lookup goes by shape, but the number kept is the class number from classNumberOf, unlike
// suEmbedded, which keeps the shape number. If the shape is not found the number stays 0.
suVArrayStruct::suVArrayStruct(ftiVArrayStructDesc &d)
    : suVArray(d), elementClassName_(nullptr), elementClass_(0) {
    ftiClassRef shape;
    int found;
    {
        const fpiQuietScope quiet;
        found = shape.findShape(d.elementShape()) != 0;
    }
    if (found) {
        elementClassName_ = suNewStr(shape->className());
        elementClass_ = classNumberOf(shape);
    } else {
        elementClassName_ = suNewStr(UNKNOWN_CLASS_string);
    }
}

suVArrayStruct::~suVArrayStruct() { delete[] elementClassName_; }

int suVArrayStruct::dump(std::ostream &out) {
    dumpKindLine(out);
    dumpHead(out);
    out << text(elementClassName_);
    writeSize(out, elementArraySize_);
    dumpTail(out);
    out << SP4 << elementClass_ << std::endl;
    dumpIds(out);
    return 1;
}

int suVArrayStruct::load(std::istream &in) {
    if (!grabVisibility(in, visibility_)) return 0;
    Word type;
    if (!type.grab(in, 1)) return 0;
    char *element = nullptr;
    unsigned size = 0;
    const int split = splitVArrayElement(type.p, element, size);
    elementArraySize_ = size;
    if (!split) return 0;
    // element points into the word owned by type, which is freed on return, so the name has to be
    // copied.
    replaceText(elementClassName_, element);
    return loadTail(in, &elementClass_);
}

suVArrayOid::suVArrayOid() : referencedClassName_(nullptr), referencedClass_(0), isShortOid_(0) {}

suVArrayOid::suVArrayOid(ftiVArrayOidDesc &d)
    : suVArray(d), referencedClassName_(nullptr), referencedClass_(0), isShortOid_(d.isShortOid()) {
    // Class number 0 means that no particular class is referenced. It is not looked up, and the
    // number in the record stays 0.
    if (d.referencedClass() == 0) {
        referencedClassName_ = suNewStr(ANY_CLASS_string);
        return;
    }
    ftiClassRef cls;
    int found;
    {
        const fpiQuietScope quiet;
        // find has to answer exactly 1 to count as found here, while findShape above counts with
        // any answer other than 0.
        found = cls.find(d.referencedClass()) == 1;
    }
    if (found) {
        referencedClassName_ = suNewStr(cls->className());
        referencedClass_ = classNumberOf(cls);
    } else {
        referencedClassName_ = suNewStr(UNKNOWN_CLASS_string);
    }
}

suVArrayOid::~suVArrayOid() { delete[] referencedClassName_; }

int suVArrayOid::dump(std::ostream &out) {
    dumpKindLine(out);
    dumpHead(out);
    // The reference form is nested in the VArray form, and the element size stands between the two
    // closing parentheses, as in fvVArray(fvRef(Part)[3]).
    out << (isShortOid_ ? "fvShortRef(" : "fvRef(") << text(referencedClassName_) << ")";
    writeSize(out, elementArraySize_);
    dumpTail(out);
    out << SP4 << referencedClass_ << std::endl;
    dumpIds(out);
    return 1;
}

int suVArrayOid::load(std::istream &in) {
    if (!grabVisibility(in, visibility_)) return 0;
    Word type;
    if (!type.grab(in, 1)) return 0;
    unsigned char found = 0;
    char *at = nullptr;
    // Skips the outer form up to its first parenthesis. In fvVArray(fvRef(Part)[3]) this leaves
    // fvRef(Part)[3]) for splitReference, whose after then points at the bracket.
    suSkipSubStr(type.p, '(', found, at);
    char *name = nullptr;
    char *after = nullptr;
    if (!splitReference(found ? at + 1 : at, type.p, "fvShortRef\" || \"fvRef", isShortOid_, name,
                        after))
        return 0;
    replaceText(referencedClassName_, name);
    elementArraySize_ = 0;
    // Only a bracket directly behind the reference gives a size; the closing parenthesis of the
    // outer form stands there when the element is no array.
    if (*after == '[') {
        char *end = nullptr;
        unsigned size = 0;
        if (!suGrabSubUInt(after + 1, end, size)) return 0;
        elementArraySize_ = size;
    }
    return loadTail(in, &referencedClass_);
}

/* ---- suOid --------------------------------------------------------------------------------- */

suOid::suOid()
    : referencedClassName_(nullptr), referencedClass_(0), isShortOid_(0), arraySize_(0) {}

suOid::suOid(ftiOidDesc &d)
    : suMember(d), referencedClassName_(nullptr), referencedClass_(0), isShortOid_(d.isShortOid()),
      arraySize_(d.arraySize()) {
    ftiClassRef cls;
    int found = 0;
    if (d.referencedClass() != 0) {
        // The quiet scope lasts for the lookup alone and ends with this block. With class number 0
        // no lookup is made, and the record gets UNKNOWN_CLASS and number 0.
        const fpiQuietScope quiet;
        found = cls.find(d.referencedClass()) == 1;
    }
    if (found) {
        referencedClassName_ = suNewStr(cls->className());
        referencedClass_ = classNumberOf(cls);
    } else {
        referencedClassName_ = suNewStr(UNKNOWN_CLASS_string);
    }
}

suOid::~suOid() { delete[] referencedClassName_; }

int suOid::dump(std::ostream &out) {
    dumpKindLine(out);
    out << SP4 << visibilityWord(visibility_) << (isShortOid_ ? " fvShortRef(" : " fvRef(")
        << text(referencedClassName_) << ") " << text(memberName_);
    writeSize(out, arraySize_);
    out << std::endl;
    out << SP4 << referencedClass_ << std::endl;
    out << SP4 << memberID_ << " " << position_ << " " << unsigned(isInternal_) << std::endl;
    return 1;
}

// The reference and the member name are two words here, so the array size belongs to the name:
// fvRef(Part) parts[3] gives class Part, name parts and size 3.
int suOid::load(std::istream &in) {
    if (!grabVisibility(in, visibility_)) return 0;
    Word ref;
    if (!ref.grab(in, 1)) return 0;
    char *name = nullptr;
    char *after = nullptr;
    if (!splitReference(ref.p, ref.p, "\"fvShortRef\" || \"fvRef\"", isShortOid_, name, after))
        return 0;
    replaceText(referencedClassName_, name);
    unsigned size = 0;
    const int named = loadNameAndSize(in, size);
    arraySize_ = size;
    if (!named) return 0;
    if (!grabU32(in, referencedClass_)) return 0;
    return grabIds(in, memberID_, position_, isInternal_);
}

/* ---- Associations -------------------------------------------------------------------------- */

suAssoc::suAssoc()
    : otherClass_(0), rawAssocNum_(0), codedNumber_(0), toMany_(0), inlineMode_(0), copy_(0),
      versioning_(0), propagation_(0), inhibit_(0) {}

suAssoc::suAssoc(ftiAssocDesc &d)
    : suMember(d), otherClass_(d.otherClass()), rawAssocNum_(d.assocNum()),
      codedNumber_(d.encodedAssocNum()), toMany_(d.toMany()), inlineMode_(d.inlineMode()),
      copy_(d.copyMode()), versioning_(d.versioning()), propagation_(d.propagation()),
      inhibit_(d.inhibit()) {}

// Leaves the line open, because the derived class still adds its arrow and, for a bidirectional
// association, the inverse end. The empty brackets mark a to-many end and carry no size.
void suAssoc::dumpHead(std::ostream &out, const char *otherClassName) {
    out << SP4 << visibilityWord(visibility_) << " fvHandle(" << text(otherClassName) << ") "
        << text(memberName_);
    if (toMany_) out << "[]";
}

void suAssoc::dumpTail(std::ostream &out) {
    // The five modes are written in this order, which differs from the order of the fields, and
    // loadTail depends on it: they are bare numbers, so a swap would be read without an error.
    out << SP4 << unsigned(propagation_) << " " << unsigned(inhibit_) << " " << unsigned(copy_)
        << " " << unsigned(inlineMode_) << " " << unsigned(versioning_) << std::endl;
    out << SP4 << memberID_ << " " << position_ << " " << unsigned(isInternal_) << std::endl;
}

namespace {

/* An association end word: the text before a "[" is the name, and a "["
 * anywhere marks the end to-many. */
char *splitEnd(char *word, uint8_t &toMany) {
    unsigned char found = 0;
    char *at = nullptr;
    // The text parts[] gives the name parts with to-many 1, and part gives 0. The terminator is
    // written in both cases, which relies on suSkipSubStr leaving at inside the word when it finds
    // no bracket.
    suSkipSubStr(word, '[', found, at);
    toMany = found ? 1 : 0;
    *at = '\0';
    return word;
}

}  // namespace

// Reads the visibility, the handle form and the association's own end, and stops before the arrow,
// which each derived class checks for itself. otherClassName is the derived class's owned field
// and is replaced here.
int suAssoc::loadHead(std::istream &in, char *&otherClassName) {
    if (!grabVisibility(in, visibility_)) return 0;
    Word handle;
    if (!handle.grab(in, 1)) return 0;
    unsigned char found = 0;
    char *at = nullptr;
    suSkipSubStr(handle.p, '(', found, at);
    char *name = found ? at + 1 : at;
    if (!suClipAt(')', name)) return 0;
    replaceText(otherClassName, name);
    Word end;
    // This end is read with mode 0, since it is a member name, while the handle word before it
    // holds a class name.
    if (!end.grab(in, 0)) return 0;
    replaceText(memberName_, splitEnd(end.p, toMany_));
    return 1;
}

int suAssoc::loadTail(std::istream &in) {
    return suGrabUInt8(in, propagation_) && suGrabUInt8(in, inhibit_) && suGrabUInt8(in, copy_) &&
           suGrabUInt8(in, inlineMode_) && suGrabUInt8(in, versioning_) &&
           grabIds(in, memberID_, position_, isInternal_);
}

suBiAssoc::suBiAssoc()
    : otherClassName_(nullptr), otherMemberName_(nullptr), otherMember_(0),
      direction_(ftiDirUNDECIDED), otherToMany_(0) {}

// otherClass_ keeps the number from the descriptor even when the class is not found; otherMember_
// is then left at 0, and both names become the unknown words.
suBiAssoc::suBiAssoc(ftiBiAssocDesc &d)
    : suAssoc(d), otherClassName_(nullptr), otherMemberName_(nullptr), otherMember_(0),
      direction_(d.direction()), otherToMany_(d.otherToMany()) {
    ftiClassRef other;
    int found;
    {
        const fpiQuietScope quiet;
        found = other.find(d.otherClass()) == 1;
    }
    if (found) {
        otherClassName_ = suNewStr(other->className());
        // The class may exist without the inverse member. The kernel then answers with a member of
        // the invalid kind, which is tested before its name is used, and the inverse id is kept as
        // stored.
        ftiMember &inverse = other->biAssoc(static_cast<unsigned>(d.otherMember()));
        otherMemberName_ = suNewStr(
            inverse.memberType() == ftiMemberINVALID ? ftiUnknownMemberName : inverse.memberName());
        otherMember_ = d.otherMember();
    } else {
        otherClassName_ = suNewStr(UNKNOWN_CLASS_string);
        otherMemberName_ = suNewStr(UNKNOWN_MEMBER_NAME_string);
    }
}

suBiAssoc::~suBiAssoc() {
    delete[] otherClassName_;
    delete[] otherMemberName_;
}

int suBiAssoc::dump(std::ostream &out) {
    dumpKindLine(out);
    dumpHead(out, otherClassName_);
    out << " <-> " << text(otherMemberName_);
    if (otherToMany_) out << "[]";
    out << std::endl;
    out << SP4 << codedNumber_ << std::endl;
    out << SP4 << rawAssocNum_ << " " << otherClass_ << std::endl;
    out << SP4 << otherMember_ << " " << direction_ << std::endl;
    dumpTail(out);
    return 1;
}

int suBiAssoc::load(std::istream &in) {
    if (!loadHead(in, otherClassName_)) return 0;
    if (!suGrabStrToVerify(in, "<->")) return 0;
    Word inverse;
    if (!inverse.grab(in, 0)) return 0;
    replaceText(otherMemberName_, splitEnd(inverse.p, otherToMany_));
    // The && chain reads in exactly the order of dump's lines: coded number, association number
    // and other class, inverse id and direction, then the common tail. It stops at the first
    // number that fails.
    return grabU32(in, codedNumber_) && grabU32(in, rawAssocNum_) && grabU32(in, otherClass_) &&
           grabU32(in, otherMember_) && grabI32(in, direction_) && loadTail(in);
}

suUniAssoc::suUniAssoc() : otherClassName_(nullptr) {}

// The base class first copies the descriptor's class number into otherClass_. When the class is
// found it is replaced by the number from classNumberOf, otherwise the copied one stays.
suUniAssoc::suUniAssoc(ftiUniAssocDesc &d) : suAssoc(d), otherClassName_(nullptr) {
    ftiClassRef other;
    int found;
    {
        const fpiQuietScope quiet;
        found = other.find(d.otherClass()) == 1;
    }
    if (found) {
        otherClassName_ = suNewStr(other->className());
        otherClass_ = classNumberOf(other);
    } else {
        otherClassName_ = suNewStr(UNKNOWN_CLASS_string);
    }
}

suUniAssoc::~suUniAssoc() { delete[] otherClassName_; }

int suUniAssoc::dump(std::ostream &out) {
    dumpKindLine(out);
    dumpHead(out, otherClassName_);
    // There is no inverse to name, so the arrow ends the line, and load expects the coded number
    // straight after it.
    out << " --> " << std::endl;
    out << SP4 << codedNumber_ << std::endl;
    out << SP4 << rawAssocNum_ << " " << otherClass_ << std::endl;
    dumpTail(out);
    return 1;
}

int suUniAssoc::load(std::istream &in) {
    if (!loadHead(in, otherClassName_)) return 0;
    if (!suGrabStrToVerify(in, "-->")) return 0;
    return grabU32(in, codedNumber_) && grabU32(in, rawAssocNum_) && grabU32(in, otherClass_) &&
           loadTail(in);
}

/* ---- Making member records ----------------------------------------------------------------- */

namespace {

// A stored member kind's record class and the descriptor class it reads.
template <class Record, class Desc> struct suKindOf {
    using R = Record;
    using D = Desc;
};

// Calls make with the tag of the kind's classes and names the record class
// in what. A method or an unknown kind is reported and gives null, what
// left null.
template <class Make> suMember *suMakeOfKind(int kind, const char *&what, Make make) {
    // what is set before make runs, so that a failed allocation can still be reported by name. One
    // switch serves both suNewMem functions, which differ in the callable they pass: a new kind
    // needs a case here and a pair of record and descriptor classes.
    switch (kind) {
    case ftiMemberBASIC: what = "suBasic"; return make(suKindOf<suBasic, ftiBasicDesc>());
    case ftiMemberEMBEDDED:
        what = "suEmbedded";
        return make(suKindOf<suEmbedded, ftiEmbeddedDesc>());
    case ftiMemberVARRAY_BASIC:
        what = "suVArrayBasic";
        return make(suKindOf<suVArrayBasic, ftiVArrayBasicDesc>());
    case ftiMemberVARRAY_STRUCT:
        what = "suVArrayStruct";
        return make(suKindOf<suVArrayStruct, ftiVArrayStructDesc>());
    case ftiMemberVARRAY_OID:
        what = "suVArrayOid";
        return make(suKindOf<suVArrayOid, ftiVArrayOidDesc>());
    case ftiMemberUNI_ASSOC:
        what = "suUniAssoc";
        return make(suKindOf<suUniAssoc, ftiUniAssocDesc>());
    case ftiMemberBI_ASSOC:
        what = "suBiAssoc";
        return make(suKindOf<suBiAssoc, ftiBiAssocDesc>());
    case ftiMemberOID: what = "suOid"; return make(suKindOf<suOid, ftiOidDesc>());
    case ftiMemberMETHOD: suError(suErrMethod); return nullptr;
    default: suError(suErrUnknownMemberType); return nullptr;
    }
}

// member gets what was made; a failed allocation is reported.
int suKeepMade(suMember *made, const char *what, suMember *&member) {
    // A null what means that the kind was refused and the error already raised, so no second one
    // follows for the missing record. In both failure cases member is left as the caller had it.
    if (what == nullptr || !suCheckCreated(made, "new", what)) return 0;
    member = made;
    return 1;
}

}  // namespace

// Makes a record from the stored member at position. On success the caller owns the record; on 0
// there is nothing to free.
int suNewMem(ftiClassRef &cls, int position, suMember *&member) {
    const int kind = cls->memberType(position);
    const char *what = nullptr;
    suMember *made = suMakeOfKind(kind, what, [&](auto tag) -> suMember * {
        using Kind = decltype(tag);
        // The cast holds because the tag was chosen by the same kind that is passed to
        // _getTypedMember. The descriptor is used during construction alone.
        auto &desc = static_cast<typename Kind::D &>(
            cls->_getTypedMember(position, ftiMemberType(kind)));
        return new (std::nothrow) typename Kind::R(desc);
    });
    return suKeepMade(made, what, member);
}

// Makes an empty record for the reader. Its kind is still ftiMemberINVALID, as the default
// constructors set it, so the caller has to call set_memberType; suClass::load does so before it
// reads the member.
int suNewMem(int kind, suMember *&member) {
    const char *what = nullptr;
    suMember *made = suMakeOfKind(kind, what, [](auto tag) -> suMember * {
        return new (std::nothrow) typename decltype(tag)::R();
    });
    return suKeepMade(made, what, member);
}

unsigned int suMemIDequals(void *member, void *memberId) {
    // memberId is the address of an unsigned holding the id, in contrast to suClassNumEq below,
    // where the number itself is passed in the pointer.
    return static_cast<suMember *>(member)->memberID() == *static_cast<unsigned *>(memberId) ? 1
                                                                                             : 0;
}

unsigned int suClassNumEq(void *item, void *number) { return item == number ? 1 : 0; }

/* ---- suChangeBase -------------------------------------------------------------------------- */

suChangeBase::suChangeBase()
    : referencedMember(0), changeClass(0), pathLength(0), member(nullptr) {}

// Copies what it needs out of the stored detail, which must be a base class change, since the cast
// below does not check it. owner is only pointed at.
suChangeBase::suChangeBase(fpiHandle<ftiChangeDetail> &detail, suMember *owner)
    : referencedMember(0), changeClass(0), pathLength(0), member(owner) {
    const ftiChangeBaseClass *change = static_cast<const ftiChangeBaseClass *>(*detail);
    referencedMember = change->referenced_member();
    changeClass = change->changeClass();
    fpiTVArray<unsigned> *ids = change->path();
    // A missing path leaves the length 0 and the list empty. Otherwise the array that path()
    // returned is copied id by id and then deleted here.
    if (ids != nullptr) {
        pathLength = ids->size();
        for (unsigned i = 0; i < ids->size(); ++i)
            path.append(reinterpret_cast<void *>(uintptr_t((*ids)[i])));
        delete ids;
    }
}

/* ---- suSchema ------------------------------------------------------------------------------ */

suSchema::suSchema()
    : schemaName(nullptr), currentClassNumber(0), currentAssocNumber(0), schemaNumber(0),
      schemaRef(nullptr) {}

// Keeps the address of s in schemaRef, so the handle must outlive this record. The numbers are a
// snapshot and do not follow later changes of the schema.
suSchema::suSchema(ftiSchemaRef &s)
    : schemaName(suNewStr(s->schemaName())), currentClassNumber(s->currentClassNumber()),
      currentAssocNumber(s->currentAssocNumber()), schemaNumber(s->schemaNumber()), schemaRef(&s) {
    fpiHandle<ftmSchema> master = s->toSystemSchema(fvcRead);
    // The protected classes are optional: with no system schema, no change summary or no list the
    // constructor returns early, and the record is complete with an empty list.
    if (master.isNullHandle() || !master->exist_toChangeSummary()) return;
    fpiHandle<ftmSchemaChange> summary = master->toChangeSummary(fvcRead);
    if (summary.isNullHandle() || !summary.isValid()) return;
    fpiTVArray<unsigned> *classes = summary->protected_classes();
    if (classes == nullptr) return;
    for (unsigned i = 0; i < classes->size(); ++i)
        protectedClasses.append(reinterpret_cast<void *>(uintptr_t((*classes)[i])));
    delete classes;
}

suSchema::~suSchema() { delete[] schemaName; }

/* ---- suClass ------------------------------------------------------------------------------- */

suClass::suClass()
    : className(nullptr), schema(nullptr), classNumber(0), shapeNumber(0), versionNumber(0),
      classType(ftiClassUNKNOWN), flags(0), highestID(0), mustBePersistent(0), memberCount(0),
      isDeleted(0), reservedFlag(0), evolveExisting(0) {}

// The default constructor has to run first: readStored frees the old className and keeps some bits
// of flags, so both need a defined value before it.
suClass::suClass(ftiClassRef &cls) : suClass() { readStored(cls); }

// The class record owns its members, which are kept in the list as plain pointers and have to be
// deleted one by one.
suClass::~suClass() {
    delete[] className;
    for (suListLink *l = members.head; l != nullptr; l = l->next)
        delete static_cast<suMember *>(l->item);
}

// Refreshes the fields the stored class knows and leaves the rest alone: the member list, schema,
// reservedFlag and evolveExisting. memberCount is therefore the stored count and need not match
// the length of the list.
void suClass::readStored(ftiClassRef &cls) {
    replaceText(className, cls->className());
    classNumber = classNumberOf(cls);
    shapeNumber = cls->shapeNumber();
    versionNumber = cls->versionNumber();
    classType = ftiClassType(cls->classType());
    highestID = cls->highestID();
    mustBePersistent = cls->mustBePersistent();
    memberCount = cls->memberCount();
    isDeleted = cls->is_deleted() ? 1 : 0;
    // Bits 0 and 1 mirror the stored flags and are cleared first, so that a flag switched off in
    // the store does not linger; higher bits stay. With flags 6 and only flag 0 set in the store,
    // 6 becomes 4 and then 5.
    flags &= ~3u;
    if (cls->testFlag(0)) flags |= 1u;
    if (cls->testFlag(1)) flags |= 2u;
}

suClass &suClass::operator=(ftiClassRef &cls) {
    readStored(cls);
    return *this;
}

void suClass::set_className(const char *name) { replaceText(className, name); }

// Compares the three numbers and neither name nor members, so a renamed class still equals its
// earlier record.
int suClass::operator==(suClass &other) const {
    return classNumber == other.classNumber && shapeNumber == other.shapeNumber &&
                   versionNumber == other.versionNumber
               ? 1
               : 0;
}

// Writes the header lines, then each member in list order between braces. If a member's dump does
// not answer 1 the writing stops there, and the closing brace is missing from the text.
int suClass::dump(std::ostream &out) {
    out << std::endl;
    out << "  class " << text(className) << std::endl;
    out << "  " << classTypeWord(classType) << std::endl;
    out << "  " << classNumber << " " << shapeNumber << std::endl;
    out << "  " << versionNumber << " " << flags << " " << highestID << " "
        << unsigned(mustBePersistent) << " " << memberCount << " " << unsigned(isDeleted) << " "
        << unsigned(evolveExisting) << std::endl;
    // No line end follows the brace, as each member begins with one. A class without members gives
    // both braces on one line with spaces between them, which still read as two words.
    out << "  {";
    for (suListLink *l = members.head; l != nullptr; l = l->next) {
        out << std::endl;
        if (static_cast<suMember *>(l->item)->dump(out) != 1) return 0;
    }
    out << "  }" << std::endl;
    return 1;
}

// Expects the stream to stand behind the word class, which dump writes but this method does not
// read. Members are appended to those the record already has, so it is meant for a fresh record.
int suClass::load(std::istream &in) {
    Word name;
    if (!name.grab(in, 1)) return 0;
    takeText(className, name.release());

    char word[suMaxWord + 1];
    if (!grabWord(in, word) || !suGetClassType(word, classType)) return 0;
    if (!grabU32(in, classNumber) || !grabU32(in, shapeNumber) || !grabI32(in, versionNumber) ||
        !grabU32(in, flags) || !grabU32(in, highestID) || !suGrabBool(in, mustBePersistent) ||
        !grabU32(in, memberCount) || !suGrabBool(in, isDeleted) || !suGrabBool(in, evolveExisting))
        return 0;
    if (!suGrabStrToVerify(in, "{")) return 0;

    // Counts the members read in this call, apart from the list, to compare with the count in the
    // header.
    unsigned seen = 0;
    while (true) {
        switch (suGrabWord(in, word, sizeof word)) {
        case suWordEnd: return 1; /* the input ended: what was read stands, uncounted */
        case suWordTooLong: return 0;
        case suWordRead: break;
        }
        if (strcmp(word, "}") == 0) {
            // A header count of 3 with a closing brace after 2 members is reported and refused;
            // the members read stay in the record.
            if (seen != memberCount) {
                suError(suErrMemberCount, memberCount, className, seen);
                return 0;
            }
            return 1;
        }
        ftiMemberType kind = ftiMemberINVALID;
        // Between the braces a word can only be the closing brace or a kind word, because each
        // member's load consumes its record to the end.
        if (!suGetMemberType(word, kind)) return 0;
        suMember *member = nullptr;
        if (!suNewMem(kind, member)) return 0;
        member->set_memberType(kind);
        // The back pointer makes the member refer to this class record without owning it, so the
        // address of the record must not change while its members are in use.
        member->set_toClass(this);
        /* Appended before it is read, so that a member that fails half-way
         * stays with the record (which owns it) as read so far. */
        members.append(member);
        ++seen;
        // A failing member ends the whole class, as the place where the next record starts is then
        // unknown.
        if (member->load(in) != 1) return 0;
    }
}
