// Classes of an application as the schema compiler generates them (the
// pattern of kernel/api/README.md, "How a generated class looks"); their
// unit, with its registration, is generated_classes.cpp.
//
//   Workspace  container class, no associations
//   Project    tasks      to-many   <->  Task::project   to-one   default array
//              lead       one-way to-one -> Task                  default array
//   Task       dependsOn  to-many   <->  requiredBy      to-many  default array
//              seeAlso    one-way to-many -> Task                 default array
//              parent     inline long to-one  <->  subtasks inline long to-many
//              note       inline short to-one <->  Note::task inline short to-one
//              title      a variable-size array (fvVString)
//   Note       refs       inline long one-way to-many -> Task
#ifndef FV_TESTS_API_GENERATED_CLASSES_H
#define FV_TESTS_API_GENERATED_CLASSES_H

#include "fv.h"

namespace gentest {

class Workspace;
class Project;
class Task;
class Note;

}  // namespace gentest

fpiDeclareContainerHandle(gentest::Workspace);

namespace gentest {

class Workspace : public fvContObj {
    fpiGeneratedContainerMembers(Workspace, fvContObj, 1830200)

    Workspace() : generation(0) {}
    explicit Workspace(fvInternalObj tag) : fvContObj(tag) {}

    int32_t generation;
};

class Project : public fvObj {
    fpiGeneratedMembers(Project, fvObj, 1830201)

    static constexpr uint32_t tasks_fvAssocN = 0x240007B1u;
    static constexpr uint32_t lead_fvAssocN = 0x1C0007B6u;
    fpiToManyEndInverseToOne(tasks, Task)
    fpiToOneEnd(lead, Task)

    Project() : budget(0) {}
    explicit Project(fvInternalObj tag) : fvObj(tag) {}

    fvVString name;
    int32_t budget;
};

class Task : public fvObj {
    fpiGeneratedMembers(Task, fvObj, 1830202)

    static constexpr uint32_t project_fvAssocN = 0x180007B1u;
    static constexpr uint32_t dependsOn_fvAssocN = 0x040007B2u;
    static constexpr uint32_t requiredBy_fvAssocN = 0x080007B2u;
    static constexpr uint32_t seeAlso_fvAssocN = 0x0C0007B3u;
    static constexpr uint32_t parent_fvAssocN = 0x180007B4u;
    static constexpr uint32_t subtasks_fvAssocN = 0x240007B4u;
    static constexpr uint32_t note_fvAssocN = 0x340007B5u;
    fpiToOneEnd(project, Project)
    fpiToManyEnd(dependsOn, Task)
    fpiToManyEnd(requiredBy, Task)
    fpiToManyEnd(seeAlso, Task)
    fpiInlineToOneEnd(parent, Task, parent_)
    fpiInlineToManyEndInverseToOne(subtasks, Task, subtasks_)
    fpiInlineToOneEnd(note, Note, note_)

    Task() : parent_(), note_(), hours(0) {}
    explicit Task(fvInternalObj tag) : fvObj(tag) {}

    fvId parent_;
    fpiVArray<fvId> subtasks_;
    fvShortId note_;
    fvVString title;
    int32_t hours;
};

class Note : public fvObj {
    fpiGeneratedMembers(Note, fvObj, 1830203)

    static constexpr uint32_t task_fvAssocN = 0x380007B5u;
    static constexpr uint32_t refs_fvAssocN = 0x0C0007B7u;
    fpiInlineToOneEnd(task, Task, task_)
    fpiInlineToManyEnd(refs, Task, refs_)

    Note() : task_() {}
    explicit Note(fvInternalObj tag) : fvObj(tag) {}

    fvShortId task_;
    fpiVArray<fvId> refs_;
    fvVString text;
};

// The unit's fvInitializer: the type manager's answer when the unit was
// loaded.
int unitInitializer();

}  // namespace gentest

#endif
