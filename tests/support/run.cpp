/*
 * Starts the program under test with posix_spawn, collects its two outputs through pipes and
 * checks that its argument files did not change. start_corvanel takes the file snapshots, then
 * spawns; finish_corvanel drains the pipes, reaps the child and compares the files again. The
 * spawned_corvanel passed between them owns the process and both read ends, and a pid or
 * descriptor of -1 means there is nothing left to release. System call failures are thrown, while
 * a timeout or a changed file is recorded as a test failure and the run still returns its result.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <zlib.h>

extern char **environ;

#ifndef CORVANEL_BINARY
#error "CORVANEL_BINARY (the built program's path) must be defined"
#endif

namespace {

// Above this, a file's content is not hashed: reading a multi-GiB sparse
// archive twice per run would make the big tests slow for little gain, and
// size, mtime and ctime still show a write.
constexpr uint64_t hash_limit = uint64_t(64) << 20;

// Takes the reason from errno, so a code that arrives another way must be put there first, as
// start_corvanel does with posix_spawn's result.
std::runtime_error system_error(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads the file in pieces of up to 1 MiB. On a failed open or read it returns false and leaves
// *crc alone.
bool file_crc(const std::string &path, uint32_t *crc) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buf(1 << 20);
    uLong c = crc32(0, nullptr, 0);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        c = crc32(c, buf.data(), uInt(n));
    }
    close(fd);
    *crc = uint32_t(c);
    return true;
}

// False when the path names no regular file.
bool take_snapshot(const std::string &path, file_snapshot *s) {
    struct stat st;
    // Arguments that are options or name a directory fail here and get no snapshot. stat follows
    // symbolic links, so a link is recorded as its target.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    s->path = path;
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    s->size = uint64_t(st.st_size);
    s->mtime = st.st_mtim;
    s->ctime = st.st_ctim;
    // The size test comes first, so a larger file is never opened. An unreadable one also stays
    // unhashed and is then compared by its other fields.
    s->hashed = s->size <= hash_limit && file_crc(path, &s->crc);
    return true;
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Takes each snapshot again and gathers the differences into one failure per file. A path that no
// longer names a regular file counts as removed.
void check_untouched(const std::vector<file_snapshot> &before) {
    for (const file_snapshot &b : before) {
        file_snapshot a;
        if (!take_snapshot(b.path, &a)) {
            ADD_FAILURE() << "the run removed " << b.path;
            continue;
        }
        std::string changed;
        if (a.dev != b.dev || a.ino != b.ino)
            changed += " inode";
        if (a.size != b.size)
            changed += " size";
        if (!same_time(a.mtime, b.mtime))
            changed += " mtime";
        // The ctime also shows a write after which the mtime was set back.
        if (!same_time(a.ctime, b.ctime))
            changed += " ctime";
        // Content is compared only if it was hashed before. A file that can no longer be hashed,
        // say because it grew past the limit, counts as changed.
        if (b.hashed && (!a.hashed || a.crc != b.crc))
            changed += " content";
        if (!changed.empty())
            ADD_FAILURE() << "the run changed " << b.path << ":" << changed;
    }
}

// The child opens relative names from its own directory, so the snapshot must too: "b.zip" with
// cwd "/tmp/a" becomes "/tmp/a/b.zip".
std::string resolve(const std::string &arg, const std::string &cwd) {
    if (cwd.empty() || (!arg.empty() && arg[0] == '/'))
        return arg;
    return cwd + "/" + arg;
}

bool listed(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> child_environment(const run_options &o) {
    std::vector<std::string> set_names;
    for (const auto &kv : o.set_env)
        set_names.push_back(kv.first);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        std::string name = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
        // Names about to be set are dropped here first, so the child never sees an inherited value
        // beside the new one. A name in both unset_env and set_env ends up set.
        if (name == "POSIXLY_CORRECT" || listed(o.unset_env, name) || listed(set_names, name))
            continue;
        env.push_back(*e);
    }
    for (const auto &kv : o.set_env)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

// A null-terminated vector of pointers into strings, for posix_spawn.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
    // The pointers lead into the strings themselves, so the caller must keep that vector alive and
    // unchanged until the spawn is done.
    std::vector<char *> v;
    for (std::string &s : strings)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// Never negative, because poll takes a negative timeout as no limit at all. Less than a whole
// millisecond left rounds down to 0 and counts as expired.
int ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Leaves -1 behind, so a later call on the same descriptor does nothing.
void close_fd(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Reads what is there; closes the descriptor at end of file.
void read_some(int *fd, std::string *into) {
    char buf[65536];
    // One read for each poll that reports the descriptor, so it does not block. EINTR and EAGAIN
    // leave it open for the next round; another error ends the output as end of file does.
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0)
        into->append(buf, size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
}

} // namespace

std::string corvanel_binary() { return CORVANEL_BINARY; }

spawned_corvanel::spawned_corvanel(spawned_corvanel &&other) noexcept
    : pid(other.pid), out_fd(other.out_fd), err_fd(other.err_fd), deadline(other.deadline),
      timeout_seconds(other.timeout_seconds), description(std::move(other.description)),
      snapshots(std::move(other.snapshots)) {
    // The source gives up the child and the pipes, or its destructor would kill the process the
    // new object now owns.
    other.pid = -1;
    other.out_fd = -1;
    other.err_fd = -1;
}

spawned_corvanel::~spawned_corvanel() {
    // A positive pid means the child has not been reaped yet. The test also keeps -1 away from
    // kill, which would signal every process it may.
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(&out_fd);
    close_fd(&err_fd);
}

spawned_corvanel start_corvanel(const std::vector<std::string> &args, const run_options &o) {
    spawned_corvanel child;
    std::string program = o.program.empty() ? corvanel_binary() : o.program;
    child.description = program;
    for (const std::string &a : args)
        child.description += " '" + a + "'";
    child.timeout_seconds = o.timeout_seconds;
    // Taken before the spawn, so that they show the files as the child finds them.
    if (o.check_untouched) {
        for (const std::string &a : args) {
            file_snapshot s;
            if (take_snapshot(resolve(a, o.cwd), &s))
                child.snapshots.push_back(s);
        }
    }

    std::vector<std::string> argv_strings{o.argv0};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(o);
    std::vector<char *> argv = c_strings(argv_strings);
    std::vector<char *> envp = c_strings(env_strings);

    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of children started at the same time; a write end
    // held there would delay end of file. The dup2 copies at 1 and 2 do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw system_error("pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw system_error("pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The file actions run before the program is executed, so a relative program path is looked up
    // from this directory.
    if (!o.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());

    // The child starts with no signal blocked or ignored, whatever the test
    // process has, so that a closed pipe or a kill acts as it would for a user.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies. If the parent kept these write ends open, reading would never
    // reach end of file and each run would last until its time limit.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        // posix_spawn returns its error code instead of setting errno.
        errno = rc;
        throw system_error("cannot run " + program);
    }
    child.pid = pid;
    child.out_fd = out[0];
    child.err_fd = err[0];
    child.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
    return child;
}

run_result finish_corvanel(spawned_corvanel &c) {
    run_result r;
    // A child that was never started or is already finished gives the default result, with status
    // -1 and no output.
    if (c.pid <= 0)
        return r;

    bool expired = false;
    // Both pipes are watched together. Reading one to its end first could hang, with the child
    // blocked on writing to the other once that is full.
    while (c.out_fd >= 0 || c.err_fd >= 0) {
        int left = ms_left(c.deadline);
        if (left == 0) {
            expired = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (c.out_fd >= 0)
            fds[n++] = {c.out_fd, POLLIN, 0};
        if (c.err_fd >= 0)
            fds[n++] = {c.err_fd, POLLIN, 0};
        if (poll(fds, n, left) < 0) {
            if (errno == EINTR)
                continue;
            throw system_error("poll");
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A hangup counts too: the read then returns 0 and closes the descriptor, which is how
            // the outer loop comes to its end.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == c.out_fd)
                read_some(&c.out_fd, &r.out);
            else
                read_some(&c.err_fd, &r.err);
        }
    }

    // Both outputs are closed, so the child is exiting; it still gets no
    // more than its time limit.
    int wstatus = 0;
    while (!expired) {
        // waitpid has no time limit of its own, so it is asked without blocking, about once a
        // millisecond. This also bounds a child that closed its outputs but keeps running.
        pid_t w = waitpid(c.pid, &wstatus, WNOHANG);
        if (w == c.pid)
            break;
        if (w < 0 && errno != EINTR)
            throw system_error("waitpid");
        if (ms_left(c.deadline) == 0)
            expired = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (expired) {
        kill(c.pid, SIGKILL);
        // Reaps the killed child and fetches its status, normally signal SIGKILL. If it exited
        // just before the kill, its own exit code is reported, with timed_out still true.
        while (waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        r.timed_out = true;
        ADD_FAILURE() << c.description << " did not finish within " << c.timeout_seconds
                      << " s and was killed";
    }
    // The pid may be reused once reaped, so the destructor must not signal it.
    c.pid = -1;
    close_fd(&c.out_fd);
    close_fd(&c.err_fd);

    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }
    // Done after the child is gone, so that its last writes are seen as well.
    check_untouched(c.snapshots);
    return r;
}

run_result run_corvanel(const std::vector<std::string> &args, const run_options &o) {
    spawned_corvanel child = start_corvanel(args, o);
    return finish_corvanel(child);
}

temp_dir::temp_dir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvanel-test.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw system_error("mkdtemp " + pattern);
    root = name.data();
}

temp_dir::~temp_dir() {
    if (std::getenv("CORVANEL_KEEP_TMP"))
        return;
    // With an error code remove_all reports a failure there instead of throwing, and an exception
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string temp_dir::path(const std::string &name) const { return root + "/" + name; }

void write_file(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw system_error("cannot create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, and the message needs the reason of the failed write.
            int saved = errno;
            close(fd);
            errno = saved;
            throw system_error("cannot write " + path);
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at the close.
    if (close(fd) != 0)
        throw system_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw system_error("cannot open " + path);
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            throw system_error("cannot read " + path);
        }
        if (n == 0)
            break;
        bytes.append(buf, size_t(n));
    }
    close(fd);
    return bytes;
}
