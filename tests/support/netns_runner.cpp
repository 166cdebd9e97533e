// Runs a program inside the network and mount namespaces that `unshare -n -m` made, with a DNS
// server on 127.0.0.1:53 that takes every query and never answers one:
//   unshare -n -m -- netns_runner RESOLV_CONF NSSWITCH_CONF PROGRAM [ARGUMENT...]
// The two files are bound over /etc/resolv.conf and /etc/nsswitch.conf: the nsswitch.conf keeps
// lookups to files and DNS, as daemons reached through file sockets (systemd-resolved, avahi)
// would answer through the machine's network. PROGRAM replaces the runner in the same process,
// so a signal sent to that process reaches PROGRAM.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// As env(1) does: 125 for the runner's own failures, 127 for a program that could not start.
constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;

[[noreturn]] void fail(const char *what, int status = kSetupFailed)
{
    std::fprintf(stderr, "netns_runner: %s: %s\n", what, std::strerror(errno));
    std::exit(status);
}

bool sameNamespaceAsParent(const char *kind)
{
    char own[64];
    char parent[64];
    std::snprintf(own, sizeof own, "/proc/self/ns/%s", kind);
    std::snprintf(parent, sizeof parent, "/proc/%d/ns/%s", int(getppid()), kind);
    struct stat ownInfo { };
    struct stat parentInfo { };
    if (stat(own, &ownInfo) != 0)
        fail(own);
    if (stat(parent, &parentInfo) != 0)
        fail(parent);
    return ownInfo.st_dev == parentInfo.st_dev && ownInfo.st_ino == parentInfo.st_ino;
}

// unshare(1) execs the runner in place, so the parent is still in the namespaces it left.
// Started without fresh ones, the runner would mount over the machine's own files and listen on
// its port 53.
void requireOwnNamespaces()
{
    if (sameNamespaceAsParent("net") || sameNamespaceAsParent("mnt")) {
        std::fprintf(stderr, "netns_runner: run it under `unshare -n -m`\n");
        std::exit(kSetupFailed);
    }
}

void bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        fail("SIOCGIFFLAGS lo");
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        fail("SIOCSIFFLAGS lo");
    close(fd);
}

void bindOver(const char *source, const char *target)
{
    if (mount(source, target, nullptr, MS_BIND, nullptr) != 0)
        fail(target);
}

// The new network namespace does not cut off nscd, whose socket is a file: an empty directory
// over it keeps lookups from being answered through the machine's network.
void hideNameServiceCache()
{
    const char *directory = "/var/run/nscd";
    struct stat info { };
    if (stat(directory, &info) == 0 && S_ISDIR(info.st_mode)
        && mount("tmpfs", directory, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail(directory);
}

// Bound, so that queries queue up unread instead of drawing a "port unreachable" that would end
// the resolver's wait; the descriptors stay open across exec for the program's whole life.
void openSilentDnsServer()
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto *bound = reinterpret_cast<const sockaddr *>(&address);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (udp < 0 || bind(udp, bound, sizeof address) != 0)
        fail("UDP 127.0.0.1:53");
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    if (tcp < 0 || bind(tcp, bound, sizeof address) != 0 || listen(tcp, 64) != 0)
        fail("TCP 127.0.0.1:53");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
            "usage: unshare -n -m -- netns_runner RESOLV_CONF NSSWITCH_CONF PROGRAM "
            "[ARGUMENT...]\n");
        return kSetupFailed;
    }
    requireOwnNamespaces();
    bringLoopbackUp();
    // unshare(1) makes the new tree private by default; this holds whatever it was told, so the
    // mounts below never reach the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making / private");
    bindOver(argv[1], "/etc/resolv.conf");
    bindOver(argv[2], "/etc/nsswitch.conf");
    hideNameServiceCache();
    openSilentDnsServer();
    execv(argv[3], argv + 3);
    fail(argv[3], kExecFailed);
}
