// The generated-member pattern on the classes of generated_classes.h: the
// unit's registration through the type manager's queue, the layouts, the
// type virtuals and kind tests, the typed handle members, the rules every
// kind of end keeps through its accessors, and every link and inverse read
// back in a new process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "api/c/fci_init.h"
#include "assoc_shapes.h"
#include "ftm_entries.h"
#include "fvtest.h"
#include "generated_classes.h"
#include "sysdb_fixture.h"
#include "prototype_vtable.h"

namespace {

using gentest::Note;
using gentest::Project;
using gentest::Task;
using gentest::Workspace;
using ::testing::IsEmpty;

// The classes' descriptions as a schema load gives them to the type
// manager (layouts and association shapes), then the type manager's run
// of the queued vtable functions. Once per process.
struct SchemaLoad {
    bool tablesBefore = false;  // some class had a virtual table before the run
    int result = -1;            // ftmInitVTables
};

// The static local runs the lambda on the first call only, so every test can call this in any
// order, or alone under a filter, and gets the same saved result. The tests must read what the
// load saw from the returned struct, because the tables and the queue have already changed by the
// time the call returns.
const SchemaLoad &loadSchema() {
    static const SchemaLoad load = [] {
        // The second argument of shape goes with the storage of the end: 0 for ends that get no
        // record in the layouts below, 2 for those given a short inline field, 3 for those given a
        // long one. The last argument is true for a to-many end.
        const auto shape = assocShape;
        const auto pair = pairAssocShapes;
        // Pairing makes two ends each other's inverse. An end that is never passed to pair, such
        // as lead, seeAlso or refs, is one-way.
        pair(shape(Project::tasks_fvAssocN, 0, true), shape(Task::project_fvAssocN, 0, false));
        shape(Project::lead_fvAssocN, 0, false);
        pair(shape(Task::dependsOn_fvAssocN, 0, true), shape(Task::requiredBy_fvAssocN, 0, true));
        shape(Task::seeAlso_fvAssocN, 0, true);
        // The inline shapes are kept in variables because the layout records further down must
        // point at the same shapes.
        ftmAssocShape *parent = shape(Task::parent_fvAssocN, 3, false);
        ftmAssocShape *subtasks = shape(Task::subtasks_fvAssocN, 3, true);
        pair(parent, subtasks);
        ftmAssocShape *note = shape(Task::note_fvAssocN, 2, false);
        ftmAssocShape *task = shape(Note::task_fvAssocN, 2, false);
        pair(note, task);
        ftmAssocShape *refs = shape(Note::refs_fvAssocN, 3, true);

        // Builds the record of an inline end. For example, field(subtasks, true, true) gives an
        // inline struct of long width held in a varray over entry 5001, and field(note, false,
        // false) gives a single short one over entry 5002.
        auto field = [](ftmAssocShape *a, bool isLong, bool array) {
            const uint32_t width = isLong ? uint32_t(ftmAtLongOid) : uint32_t(ftmAtShortOid);
            const uint32_t varray = array ? uint32_t(ftmAtVArray) : 0u;
            ftmAlignData r = rec(ftmAtInline | ftmAtStruct | width | varray,
                                 ftmFindEntry(isLong ? 5001 : 5002));
            // Links the record to its association shape, which is how the inline field and the end
            // it stores are tied together.
            r.assoc = a;
            return r;
        };
        // A string member is described as a varray of 8-bit integers; name, title and text share
        // this one record.
        const ftmAlignData text = rec(ftmAtVArray | ftmAtInt8);
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        ftmEntry *workspace = complete(Workspace::fpiTypeN,
                                       {base(ftmFindEntry(fpiTypeContObj)), rec(ftmAtInt32)});
        // A container class: creating one of its objects makes a container.
        ftmInitShape(workspace, 0, 0, 1, workspace->shape.isPersistent, 0);
        // tasks and lead are not inline, so Project's layout holds only its base, its name and its
        // budget.
        complete(Project::fpiTypeN, {base(object), text, rec(ftmAtInt32)});
        // The records follow the order of the class's members: parent_, subtasks_, note_, title,
        // hours. The offset test compares them by position, so a member moved in the class must be
        // moved here too.
        complete(Task::fpiTypeN,
                 {base(object), field(parent, true, false), field(subtasks, true, true),
                  field(note, false, false), text, rec(ftmAtInt32)});
        complete(Note::fpiTypeN,
                 {base(object), field(task, false, false), field(refs, true, true), text});

        SchemaLoad l;
        // This has to be sampled before ftmInitVTables, since that run fills in the tables and
        // would hide one that had been set too early.
        for (uint32_t t : {Workspace::fpiTypeN, Project::fpiTypeN, Task::fpiTypeN, Note::fpiTypeN})
            l.tablesBefore = l.tablesBefore || ftmFindEntry(t)->shape.vtable != nullptr;
        l.result = ftmInitVTables();
        return l;
    }();
    return load;
}

// Loading the unit only queues its function; the tables appear when ftmInitVTables runs it. The
// test compares each entry's table with the one taken from a real object of the class.
TEST(GeneratedUnit, LoadingQueuedOneFunctionThatRegistersEveryClass) {
    // No schema was loaded when the unit's statics ran: the function was
    // queued, not run.
    EXPECT_EQ(gentest::unitInitializer(), ftmOK);
    const SchemaLoad &load = loadSchema();
    EXPECT_FALSE(load.tablesBefore);
    ASSERT_EQ(load.result, ftmOK);
    EXPECT_EQ(ftmFindEntry(Workspace::fpiTypeN)->shape.vtable, vtableOf<Workspace>());
    EXPECT_EQ(ftmFindEntry(Project::fpiTypeN)->shape.vtable, vtableOf<Project>());
    EXPECT_EQ(ftmFindEntry(Task::fpiTypeN)->shape.vtable, vtableOf<Task>());
    EXPECT_EQ(ftmFindEntry(Note::fpiTypeN)->shape.vtable, vtableOf<Note>());
    // Run once: the queue is empty afterwards.
    ftmFindEntry(Note::fpiTypeN)->shape.vtable = nullptr;
    // Note's table was just cleared, so a function still in the queue would set it again here. It
    // stays null, which shows that the first run emptied the queue.
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(Note::fpiTypeN)->shape.vtable, nullptr);
    // Puts Note's table back by hand. The type entries are shared by the whole process, and later
    // tests create Notes.
    fpiStealVTable<Note>();
    EXPECT_EQ(ftmFindEntry(Note::fpiTypeN)->shape.vtable, vtableOf<Note>());
}

// Every member sits where the type manager's local layout puts it.
TEST(GeneratedUnit, SizesAndOffsetsMatchTheLocalLayout) {
    // The sizes and offsets below come from the type entries, so the schema must be loaded even
    // when this test runs by itself.
    loadSchema();
    const Task task(fvcInternalObj);
    const Note note(fvcInternalObj);
    const Project project(fvcInternalObj);
    const Workspace workspace(fvcInternalObj);
    // Gives the distance in bytes from the start of an object to one of its members, measured on a
    // real object, so the compiler's own layout is what gets compared.
    auto at = [](const void *object, const void *member) {
        return uint32_t(static_cast<const char *>(member) - static_cast<const char *>(object));
    };
    const struct {
        uint32_t type;
        size_t size;
        std::vector<uint32_t> offsets;  // of the records after the base
    } cases[] = {
        {Workspace::fpiTypeN, sizeof(Workspace), {at(&workspace, &workspace.generation)}},
        {Project::fpiTypeN,
         sizeof(Project),
         {at(&project, &project.name), at(&project, &project.budget)}},
        {Task::fpiTypeN,
         sizeof(Task),
         {at(&task, &task.parent_), at(&task, &task.subtasks_), at(&task, &task.note_),
          at(&task, &task.title), at(&task, &task.hours)}},
        {Note::fpiTypeN,
         sizeof(Note),
         {at(&note, &note.task_), at(&note, &note.refs_), at(&note, &note.text)}},
    };
    for (const auto &c : cases) {
        uint32_t size = 0, align = 0;
        // A return of 1 means the type was found and measured. The check is fatal because size
        // would otherwise still be 0.
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, ftmLocalMachType, &size, &align), 1) << c.type;
        EXPECT_EQ(size, c.size) << c.type;
        const ftmEntry *e = ftmFindEntry(c.type);
        // Record 0 is the base class, hence the extra one: Task lists five offsets and must have
        // six records. The check is fatal so that the loop below cannot read past the records.
        ASSERT_EQ(e->nAligns, c.offsets.size() + 1) << c.type;
        // offsets[i] belongs to record i + 1; for Task, offsets[0] is parent_ and is compared with
        // aligns[1].
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(e->aligns[i + 1].offset, c.offsets[i]) << c.type << " record " << i + 1;
    }
}

TEST(GeneratedUnit, EachClassAnswersItsNumberNameAndItsBasesKinds) {
    const Workspace workspace(fvcInternalObj);
    const Project project(fvcInternalObj);
    const Task task(fvcInternalObj);
    const Note note(fvcInternalObj);
    // Every class is asked about every number here, so wrong positives are caught as well as
    // missing kinds. 1000 and 1005 appear in no class's list and must be denied by all four.
    const unsigned numbers[] = {
        1000,           1001,          1002, 1005, Workspace::fpiTypeN, Project::fpiTypeN,
        Task::fpiTypeN, Note::fpiTypeN};
    // The type numbers are written out as literals, so a change to a class's number fails here
    // instead of being followed silently.
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
        std::vector<unsigned> kinds;
    } cases[] = {
        {&workspace, 1830200, "Workspace", {1001, 1002, 1830200}},
        {&project, 1830201, "Project", {1001, 1830201}},
        {&task, 1830202, "Task", {1001, 1830202}},
        {&note, 1830203, "Note", {1001, 1830203}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        for (unsigned n : numbers) {
            // A number is expected exactly when it is in the class's list: 1002 is true for
            // Workspace, which is a container, and false for Task.
            const bool expected = std::find(c.kinds.begin(), c.kinds.end(), n) != c.kinds.end();
            EXPECT_EQ(c.object->fvIsKindOf(n) != 0, expected) << c.name << " of " << n;
        }
    }
    // The typed iterator starts idle, wanting its class.
    const fpiItr<Task> itr;
    EXPECT_EQ(itr.typeNumber(), Task::fpiTypeN);
    EXPECT_EQ(itr.iteratorKind(), fpiItrNone);
    EXPECT_EQ(itr.state(), nullptr);
    EXPECT_TRUE(itr.isNullHandle());
    // The container class's handle is a container handle.
    static_assert(std::is_base_of<fpiHandle<fvContObj>, fpiHandle<Workspace>>::value, "");
    // decltype does not evaluate the call, so these two lines check only the accessors' return
    // types and touch no database.
    static_assert(std::is_same<decltype(task.fvThis(fvcRead)), fpiHandle<Task>>::value, "");
    static_assert(std::is_same<decltype(task.project(fvcRead)), fpiHandle<Project>>::value, "");
}

// Fixture for the tests that need a live federation. It adds typed creation and a view of the
// signalled errors to SystemDatabase.
class Generated : public SystemDatabase {
protected:
    void SetUp() override {
        // The unit's classes enter the type tables first: creating the
        // federation initialises its schema, which runs the queued
        // virtual-table functions.
        ASSERT_EQ(loadSchema().result, ftmOK);
        // A fatal failure inside the base SetUp only returns from that function; the wrapper makes
        // this one stop as well.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        database.setNumber(kSysDb);
    }
    // Gives the error numbers in the order they were signalled. A test that provokes an error
    // checks the list and then clears signalled(), so that an empty list at the end proves nothing
    // else went wrong.
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // A new object of class T near the hint, its handle taking it over.
    template <class T, class Hint> fpiHandle<T> make(const Hint &hint) {
        T *object = new (hint) T;
        // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
        // function that returns a handle.
        EXPECT_TRUE(fpiIsStorePers(object)) << errors();
        return fpiHandle<T>(object);
    }
    // Serves both as the clustering hint for new objects and as the scope in which names are given
    // and looked up.
    fpiHandle<fvDBObj> database;
};

// The identifiers delivered by an iterator started through an accessor.
template <class T, class Start> std::set<std::string> walk(Start start) {
    fpiItr<T> itr;
    // A set makes the comparison independent of delivery order. It also merges repeats, so walk
    // cannot show that an object was linked twice.
    std::set<std::string> ids;
    // The marker text keeps an iterator that failed to start from looking like an end with no
    // links.
    if (start(itr) != 1) return {"start failed"};
    while (itr.next()) ids.insert(itr.id().sprint(nullptr));
    return ids;
}

// Uses the same text form as walk, so the two results can be compared directly.
std::string idText(const fvHandleBase &h) { return h.id().sprint(nullptr); }

TEST_F(Generated, TypedMembersReachTheirClassesObjects) {
    fvContObj *raw = new ("ws", 0, 0, 0, database) Workspace;
    ASSERT_TRUE(fpiIsStorePers(raw)) << errors();
    // The new object is held through a pointer to its container base, so it is cast back to its
    // real class before the typed handle takes it.
    fpiHandle<Workspace> ws(static_cast<Workspace *>(raw));
    EXPECT_STREQ(ws.name(), "ws");
    // The text of the clustering form is not used.
    Task *t = new (ws, "not a class name") Task;
    ASSERT_TRUE(fpiIsStorePers(t)) << errors();
    fpiHandle<Task> ht(t);
    // Equal oc parts mean that the task was placed in the workspace's own container, as the hint
    // asked.
    EXPECT_EQ(ht.id().oc, ws.id().oc);
    fvObj *plain = new (ws, "fvObj") fvObj;
    ASSERT_TRUE(fpiIsStorePers(plain)) << errors();
    const fpiHandle<fvObj> hp(plain);
    EXPECT_EQ(hp.id().oc, ws.id().oc);
    EXPECT_TRUE(t->fvThis(fvcRead) == ht);
    fpiRef<Task> self;
    // This form fills in the reference passed to it. With fvcNoOpen only the identity is wanted,
    // so the ids are compared.
    EXPECT_TRUE(fpiSameId(t->fvThis(self, fvcNoOpen).id, ht.id()));

    // Look-ups by name, typed: a Task is found as a Task and as an object,
    // not as a Project.
    ASSERT_EQ(ht.nameObj(database, "first"), 1) << errors();
    ASSERT_EQ(ws.nameObj(database, "space"), 1) << errors();
    fpiHandle<Task> asTask;
    EXPECT_EQ(asTask.lookupObj(database, "first", fvcRead), 1) << errors();
    EXPECT_TRUE(asTask == ht);
    fpiHandle<fvObj> asObject;
    EXPECT_EQ(asObject.lookupObj(database, "first", fvcRead), 1);
    EXPECT_TRUE(asObject == ht);
    fpiHandle<Project> asProject;
    // The name exists but belongs to a Task, so the look-up typed as Project returns 0.
    EXPECT_EQ(asProject.lookupObj(database, "first", fvcRead), 0);
    fpiRef<Task> ref;
    EXPECT_EQ(ref.lookupObj(database, "first", fvcRead), 1);
    EXPECT_TRUE(fpiSameId(ref.id, ht.id()));
    fpiRef<Project> noRef;
    EXPECT_EQ(noRef.lookupObj(database, "first", fvcRead), 0);
    fpiHandle<fvContObj> container;
    EXPECT_EQ(container.lookupObj(database, "space", fvcRead), 1);
    EXPECT_TRUE(container == ws);
    fpiHandle<Workspace> asWorkspace;
    EXPECT_EQ(asWorkspace.lookupObj(database, "space", fvcRead), 1);
    EXPECT_EQ(asWorkspace->fvGetTypeN(), Workspace::fpiTypeN);
    fpiRef<fvContObj> containerRef;
    EXPECT_EQ(containerRef.lookupObj(database, "space", fvcRead), 1);
    EXPECT_TRUE(fpiSameId(containerRef.id, ws.id()));
    // The same rule applies to containers: "first" names a basic object, so a container handle
    // does not find it.
    EXPECT_EQ(container.lookupObj(database, "first", fvcRead), 0);
    // Drops whatever the failed look-ups signalled, so the final check speaks only for the copies.
    signalled().clear();

    // A typed copy lands near its hint and is of the class.
    t->hours = 7;
    const fpiHandle<Task> copy = ht.copy(ws);
    ASSERT_TRUE(copy.isOpen()) << errors();
    EXPECT_EQ(copy->hours, 7);
    EXPECT_EQ(copy.id().oc, ws.id().oc);
    fpiHandle<Task> into;
    // The two-argument form returns the very handle it was given, which is why addresses are
    // compared and not objects.
    EXPECT_EQ(&ht.copy(ws, into), &into);
    EXPECT_EQ(into->fvGetTypeN(), Task::fpiTypeN);
    // Each call to copy makes a new object, so the second copy differs from the first.
    EXPECT_FALSE(into == copy);
    EXPECT_THAT(numbers(), IsEmpty());
}

// Each block below leaves its ends empty or in a known state for the next. p, a, b and n are
// created near the database and far near a separate workspace, a difference the inline short links
// depend on.
TEST_F(Generated, EachKindOfEndKeepsItsRulesThroughItsAccessors) {
    fpiHandle<Project> p = make<Project>(database);
    fpiHandle<Task> a = make<Task>(database), b = make<Task>(database);
    fpiHandle<Note> n = make<Note>(database);
    fvContObj *raw = new ("elsewhere", 0, 0, 0, database) Workspace;
    fpiHandle<Workspace> ws(static_cast<Workspace *>(raw));
    fpiHandle<Note> far = make<Note>(ws);

    // A to-one end holds one link; setting it again is refused and leaves
    // both ends; set(null) removes the link and its inverse.
    ASSERT_EQ(a->set_project(p), 1) << errors();
    EXPECT_EQ(p->exist_tasks(a), 1);
    EXPECT_EQ(a->set_project(p), 0);
    EXPECT_EQ(p->add_tasks(a), 0);  // a's end is to-one and linked
    // One 101 comes from the second set_project and one from add_tasks, so the to-one rule holds
    // from whichever side the link is made.
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{101, 101}));
    signalled().clear();
    EXPECT_EQ(walk<Task>([&](fpiItr<Task> &i) { return p->tasks(i, fvcRead); }),
              std::set<std::string>{idText(a)});
    // Setting a null handle counts as success and returns 1, even though no link results.
    ASSERT_EQ(a->set_project(fpiHandle<Project>()), 1);
    EXPECT_EQ(p->exist_tasks(), 0);
    EXPECT_EQ(a->exist_project(), 0);

    // A one-way to-one end is replaced by set.
    ASSERT_EQ(p->set_lead(a), 1);
    // No removal is needed first, unlike set_project above, which refuses while a link is held.
    ASSERT_EQ(p->set_lead(b), 1);
    EXPECT_TRUE(p->lead(fvcRead) == b);
    EXPECT_EQ(p->exist_lead(a), 0);

    // Many to many: sub with a count removes that many links.
    ASSERT_EQ(a->add_dependsOn(b), 1);
    // The same pair is linked a second time on purpose: a to-many end accepts duplicates, and the
    // counts below need two links.
    ASSERT_EQ(a->add_dependsOn(b), 1);
    EXPECT_EQ(b->exist_requiredBy(a), 1);
    // Of two links one is removed, so the inverse at b still finds a.
    ASSERT_EQ(a->sub_dependsOn(b, 1), 1);
    EXPECT_EQ(b->exist_requiredBy(a), 1);
    // A count of 0 does not mean "remove nothing": the link that was left goes too, along with its
    // inverse.
    ASSERT_EQ(a->sub_dependsOn(b, 0), 1);
    EXPECT_EQ(b->exist_requiredBy(), 0);
    // One-way to-many: nothing at the target's side.
    ASSERT_EQ(a->add_seeAlso(b), 1);
    ASSERT_EQ(a->add_seeAlso(b), 1);
    // This asks about b's own seeAlso end, which stays empty because the end has no inverse.
    EXPECT_EQ(b->exist_seeAlso(), 0);
    ASSERT_EQ(a->sub_seeAlso(b, 1), 1);
    EXPECT_EQ(a->exist_seeAlso(b), 1);
    // del takes no target and empties the whole end, where sub removes links to one given object.
    ASSERT_EQ(a->del_seeAlso(), 1);
    EXPECT_EQ(a->exist_seeAlso(), 0);

    // Inline long: the to-many side refuses a task that has a parent.
    ASSERT_EQ(b->set_parent(a), 1) << errors();
    EXPECT_EQ(a->exist_subtasks(b), 1);
    fpiHandle<Task> c = make<Task>(database);
    // b already has a as its parent and that end is to-one, so c cannot take it over; the refusal
    // signals 101, as for the non-inline ends.
    EXPECT_EQ(c->add_subtasks(b), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{101});
    signalled().clear();
    EXPECT_EQ(c->exist_subtasks(), 0);
    // Removing from the to-many side also clears the inline parent field in b.
    ASSERT_EQ(a->sub_subtasks(b), 1);
    EXPECT_EQ(b->exist_parent(), 0);

    // Inline short: a link to another container is refused and leaves
    // the field; one in the same container is kept at both ends.
    EXPECT_EQ(a->set_note(far), 0);
    // The refusal has its own number, 108, distinct from the 101 of an end that is already linked.
    EXPECT_EQ(numbers(), std::vector<uint32_t>{108});
    signalled().clear();
    EXPECT_EQ(a->exist_note(), 0);
    EXPECT_EQ(far->exist_task(), 0);
    // Works because a and n were both created near the database and share a container. Were they
    // placed apart, this would be refused like far.
    ASSERT_EQ(a->set_note(n), 1) << errors();
    EXPECT_TRUE(n->task(fvcRead) == a);
    // Deleting from the note's side empties the task's field too, as the next line shows.
    ASSERT_EQ(n->del_task(), 1);
    EXPECT_EQ(a->exist_note(), 0);

    // Inline one-way to-many: sub removes without an inverse.
    ASSERT_EQ(n->add_refs(a), 1);
    ASSERT_EQ(n->add_refs(b), 1);
    // Only the links to a are removed; the one to b must remain.
    ASSERT_EQ(n->sub_refs(a, 0), 1);
    EXPECT_EQ(n->exist_refs(a), 0);
    EXPECT_EQ(n->exist_refs(b), 1);
    ASSERT_EQ(n->del_refs(), 1);
    EXPECT_EQ(n->exist_refs(), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

// Links the objects in this process, commits, and then reads everything in a child that boots for
// itself, so nothing cached in memory can answer for the stored data.
TEST_F(Generated, EveryLinkAndInverseSurvivesCommitAndANewProcess) {
    fvContObj *raw = new ("work", 0, 0, 0, database) Workspace;
    ASSERT_TRUE(fpiIsStorePers(raw)) << errors();
    fpiHandle<Workspace> ws(static_cast<Workspace *>(raw));
    ws->generation = 3;
    fpiHandle<Project> p = make<Project>(ws);
    fpiHandle<Task> t1 = make<Task>(ws), t2 = make<Task>(ws), t3 = make<Task>(ws);
    fpiHandle<Note> n = make<Note>(ws);
    p->name = "kernel";
    p->budget = 40;
    t1->title = "design";
    t2->title = "build";
    t3->title = "test";
    t3->hours = 5;
    n->text = "read me";

    // Each end is linked from one side or the other.
    ASSERT_EQ(p->add_tasks(t1), 1) << errors();
    // t1 and t2 are linked from the project's side and t3 from its own, so the child can test the
    // inverse of both ways.
    ASSERT_EQ(p->add_tasks(t2), 1) << errors();
    ASSERT_EQ(t3->set_project(p), 1) << errors();
    ASSERT_EQ(p->set_lead(t1), 1) << errors();
    ASSERT_EQ(t1->add_dependsOn(t2), 1) << errors();
    // Linked from the inverse side: this makes t1 depend on t3. With the lines around it, t1
    // depends on t2 and t3, and t2 depends on t3.
    ASSERT_EQ(t3->add_requiredBy(t1), 1) << errors();
    ASSERT_EQ(t2->add_dependsOn(t3), 1) << errors();
    ASSERT_EQ(t1->add_seeAlso(t3), 1) << errors();
    ASSERT_EQ(t2->set_parent(t1), 1) << errors();
    // t2 became a subtask of t1 through its parent and t3 is added from t1's side, so both
    // directions of the inline pair are stored.
    ASSERT_EQ(t1->add_subtasks(t3), 1) << errors();
    ASSERT_EQ(t1->set_note(n), 1) << errors();
    ASSERT_EQ(n->add_refs(t2), 1) << errors();
    ASSERT_EQ(n->add_refs(t3), 1) << errors();
    ASSERT_THAT(numbers(), IsEmpty());

    // The ids are copied out before the handles are nullified; they are how the child finds all
    // the objects except the workspace, which it opens by name.
    const fvId wsId = ws.id(), pId = p.id(), t1Id = t1.id(), t2Id = t2.id(), t3Id = t3.id(),
               nId = n.id();
    for (fvHandleBase *h : std::initializer_list<fvHandleBase *>{&ws, &p, &t1, &t2, &t3, &n})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();
    // The child sees only committed data, so the test stops here if the commit fails.
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();

    // Failed gtest expectations in the child would not reach this process. The child therefore
    // reports through its exit status and its error output: a boot step, 9 to 11 for an object
    // that did not open, 1 for failed checks, 0 for success.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        int failures = 0;
        // Records a failure and carries on, so one run lists every link that did not survive.
        auto check = [&](bool ok, const char *what) {
            if (!ok) {
                fprintf(stderr, "failed: %s\n", what);
                ++failures;
            }
        };
        const std::string s1 = fvId(t1Id).sprint(nullptr), s2 = fvId(t2Id).sprint(nullptr),
                          s3 = fvId(t3Id).sprint(nullptr);
        // head() may be null for an empty string, and building a std::string from a null pointer
        // is undefined.
        auto text = [](const fvVString &v) { return std::string(v.head() ? v.head() : ""); };

        fpiHandle<Workspace> w;
        check(w.open(database, "work", fvcRead) == 1, "open the workspace by name");
        check(fpiSameId(w.id(), wsId) && w->generation == 3, "the workspace object");
        check(std::string(w->fvGetTypeName()) == "Workspace", "the workspace's class");

        fpiHandle<Project> hp(pId);
        const Project *project = *hp;
        check(project != nullptr && std::string(project->fvGetTypeName()) == "Project",
              "the project and its class");
        // The failed check above only counts, so the child has to leave here before the null
        // pointer is used.
        if (project == nullptr) _exit(9);
        check(text(project->name) == "kernel" && project->budget == 40, "the project's data");
        check(walk<Task>([&](fpiItr<Task> &i) { return project->tasks(i, fvcRead); }) ==
                  std::set<std::string>{s1, s2, s3},
              "Project::tasks");
        check(fpiSameId(project->lead(fvcRead).id(), t1Id), "Project::lead");

        fpiHandle<Task> h1(t1Id), h2(t2Id), h3(t3Id);
        const Task *a = *h1, *b = *h2, *c = *h3;
        if (a == nullptr || b == nullptr || c == nullptr) _exit(10);
        check(text(a->title) == "design" && text(b->title) == "build" && text(c->title) == "test" &&
                  c->hours == 5,
              "the tasks' data");
        // For t1 and t2 this end was never set directly; it is the inverse written by add_tasks.
        for (const Task *t : {a, b, c})
            check(fpiSameId(t->project(fvcRead).id(), pId), "Task::project");
        // t2 comes from add_dependsOn on t1 and t3 from add_requiredBy on t3, so both ways of
        // linking must have been stored at this end.
        check(walk<Task>([&](fpiItr<Task> &i) { return a->dependsOn(i, fvcRead); }) ==
                  std::set<std::string>{s2, s3},
              "t1 dependsOn");
        check(walk<Task>([&](fpiItr<Task> &i) { return b->dependsOn(i, fvcRead); }) ==
                  std::set<std::string>{s3},
              "t2 dependsOn");
        // s1 was added from t3's own side, while s2 is the inverse of t2's add_dependsOn.
        check(walk<Task>([&](fpiItr<Task> &i) { return c->requiredBy(i, fvcRead); }) ==
                  std::set<std::string>{s1, s2},
              "t3 requiredBy");
        check(walk<Task>([&](fpiItr<Task> &i) { return b->requiredBy(i, fvcRead); }) ==
                  std::set<std::string>{s1},
              "t2 requiredBy");
        check(walk<Task>([&](fpiItr<Task> &i) { return a->seeAlso(i, fvcRead); }) ==
                  std::set<std::string>{s3},
              "t1 seeAlso");
        // t1 points at t3, but t3 must hold nothing in return, in the stored data as well.
        check(c->exist_seeAlso() == 0, "seeAlso is one-way");
        check(walk<Task>([&](fpiItr<Task> &i) { return a->subtasks(i, fvcRead); }) ==
                  std::set<std::string>{s2, s3},
              "t1 subtasks");
        check(fpiSameId(b->parent(fvcRead).id(), t1Id) && fpiSameId(c->parent(fvcRead).id(), t1Id),
              "the subtasks' parent");
        check(a->exist_parent() == 0, "t1 has no parent");
        fpiHandle<Note> hn;
        // The accessor fills hn and returns it, so the same handle gives the note itself on the
        // next line.
        check(fpiSameId(a->note(hn, fvcRead).id(), nId), "Task::note");
        const Note *note = *hn;
        if (note == nullptr) _exit(11);
        check(fpiSameId(note->task(fvcRead).id(), t1Id), "Note::task");
        check(text(note->text) == "read me", "the note's data");
        check(walk<Task>([&](fpiItr<Task> &i) { return note->refs(i, fvcRead); }) ==
                  std::set<std::string>{s2, s3},
              "Note::refs");
        fpiRef<Task> viaRef;
        check(fpiSameId(note->task(viaRef, fvcNoOpen).id, t1Id), "Note::task into a reference");
        // Ends the child inside the lambda, without running exit handlers or static destructors,
        // so it never returns into the test code below.
        _exit(failures == 0 ? 0 : 1);
    });
    // Checked apart from the status because a child killed by a signal has no exit status worth
    // reading.
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
