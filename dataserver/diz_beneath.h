/*
 * diz_beneath: the data server's served roots, and a client's path
 * resolved beneath one of them.
 *
 * Every path a client names is a claim: the server must never open,
 * create, remove or list anything outside the directories it serves, also
 * while another client swaps a directory of a root for a symbolic link.
 * So a path is never checked and then opened again by name. It is
 * resolved once, beneath the root's own descriptor, into a descriptor of
 * what it names (or of its directory, for a name to create, remove or
 * rename); the file layer then reaches that object through the
 * descriptor's /proc/self/fd name, which the kernel follows to the object
 * the descriptor holds, not back along the path.
 *
 * The resolution is openat2 with RESOLVE_BENEATH and
 * RESOLVE_NO_MAGICLINKS: symbolic links inside the root are followed as
 * long as they stay inside, an absolute link, a ".." above the root or a
 * link that leaves it is refused. Where the system lacks openat2 the same
 * rule is kept by a walk of one openat(O_NOFOLLOW) per component, each
 * link read and its target walked by the same rule.
 *
 * A client's path must be absolute and begin with a root as the server
 * was given it or as it resolves (its real path); repeated slashes are
 * read as one.
 *
 * Results are errno values: 0, EACCES for a path outside every root (or
 * leaving one), ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP (too many links) or
 * what the system answers.
 *
 * Concurrency: the roots are added before requests are served and only
 * read afterwards; a dizBeneath belongs to one request.
 */
#ifndef FV_DATASERVER_DIZ_BENEATH_H
#define FV_DATASERVER_DIZ_BENEATH_H

#include <string>
#include <vector>

/* What resolution made: a descriptor (O_PATH) of the object, or of the
 * directory that holds name. Closes its descriptor. */
class dizBeneath {
public:
    dizBeneath() {}
    ~dizBeneath();
    dizBeneath(const dizBeneath &) = delete;
    dizBeneath &operator=(const dizBeneath &) = delete;

    /* The name the file layer opens: "/proc/self/fd/N", or
     * "/proc/self/fd/N/name" for a name in a directory. */
    const char *path() const { return path_.c_str(); }
    int fd() const { return fd_; }
    /* The last component, for a name in a directory; empty otherwise. */
    const std::string &name() const { return name_; }

private:
    friend class dizRoots;
    void set(int fd, const std::string &name);

    int fd_ = -1;
    std::string name_;
    std::string path_;
};

class dizRoots {
public:
    dizRoots() {}
    ~dizRoots();
    dizRoots(const dizRoots &) = delete;
    dizRoots &operator=(const dizRoots &) = delete;

    /* Serves directory: false with a reason when it is no directory or
     * cannot be opened. */
    bool add(const std::string &directory, std::string &error);
    size_t count() const { return roots_.size(); }
    /* Syncs the file system of every root: false when one could not be. */
    bool syncFileSystems() const;

    /* What path names, a final link followed (within the root). */
    int resolve(const char *path, dizBeneath &out) const;
    /* The directory that holds path's last component and that component,
     * which must be a name (not empty, "." or ".."); the component itself
     * is not looked at, so a link there is the link. */
    int resolveParent(const char *path, dizBeneath &out) const;

private:
    struct Root {
        std::string given; /* as added, absolute, without a trailing '/' */
        std::string real;  /* its real path */
        int fd;            /* O_PATH | O_DIRECTORY */
    };
    /* The root path begins with and the rest of the path ("." for the root
     * itself); EACCES when none. */
    int split(const char *path, const Root *&root, std::string &rest) const;

    std::vector<Root> roots_;
};

/* Resolves rest beneath the directory descriptor dir: a new O_PATH
 * descriptor in *fd, or an errno value (EACCES when it would leave dir).
 * directory: the result must be a directory. followLast: a final link is
 * followed. Uses openat2 unless dizBeneathUseWalk(1) (or the system lacks
 * it). */
int dizOpenBeneath(int dir, const char *rest, bool directory, bool followLast, int *fd);

/* Forces (1) or releases (0) the component walk; for tests. */
void dizBeneathUseWalk(int walk);

/* The mode a created file gets from a client's mode: read and write bits
 * only, never set-id, sticky or execute bits. */
inline unsigned dizCreateMode(unsigned mode) { return mode & 0666u; }

#endif
