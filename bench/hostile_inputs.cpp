// korvel-cli over inputs that a hostile or careless user hands it: a line of megabytes, millions
// of blank lines, an endless stream, a huge sparse file, a file that is no archive and addresses
// in forms that name another host. Each run's time, peak memory and exit status are printed with
// what is expected of it; nothing is asserted. Nothing leaves the machine: the only server named
// is a closed port on 127.0.0.1, and the refused address forms are never probed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Measured {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

// Runs the command with standard input from inputPath (or /dev/null), standard output and error
// thrown away, and kills it after limitSeconds.
Measured measure(
    const std::vector<std::string> &command, const std::string &inputPath, unsigned limitSeconds)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(inputPath.empty() ? "/dev/null" : inputPath.c_str(), "r", stdin)
            || !std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        alarm(limitSeconds);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Measured measured;
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measured.peakKilobytes = usage.ru_maxrss;
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return measured;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string input;
    const char *expected;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KORVEL-CLI\n", argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("korvel-hostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const auto at = [&dir](const char *name) { return (dir / name).string(); };

    writeFile(dir / "long-line.txt", std::string(100u << 20, 'a'));
    writeFile(dir / "blank-lines.txt", std::string(10'000'000, '\n'));
    {
        // Two gigabytes of nothing, taking no disk.
        std::ofstream sparse(dir / "sparse.txt", std::ios::binary);
        sparse.seekp((std::streamoff(2) << 30) - 1);
        sparse.put('\0');
    }
    std::string garbage(1u << 20, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 2654435761u) >> 13);
    writeFile(dir / "garbage.kv", garbage);
    std::string shorthand;
    for (int i = 0; i < 1000; ++i)
        shorthand += (i % 3 == 0          ? "0x7f.0.0."
                             : i % 3 == 1 ? "127."
                                          : "21307064")
            + std::to_string(i % 250 + 1) + ":8080\n";
    writeFile(dir / "shorthand.txt", shorthand);

    const Case cases[] = {
        { "one line of 100 MB", { cli, "convert", at("long-line.txt"), at("out.txt") }, {},
            "exit 1 at once (the line is no proxy line), a few MB" },
        { "10 MB of bare line feeds", { cli, "convert", at("blank-lines.txt"), at("out.txt") }, {},
            "exit 0, ten million rows in well under a gigabyte" },
        { "convert - < /dev/zero", { cli, "convert", "-", at("out.txt") }, "/dev/zero",
            "exit 1 at once, never reading on" },
        { "a sparse file of 2 GB", { cli, "convert", at("sparse.txt"), at("out.txt") }, {},
            "exit 1 at once" },
        { "a megabyte of noise as an archive", { cli, "convert", at("garbage.kv"), at("out.txt") },
            {}, "exit 1 (damaged), no rows" },
        { "1000 shorthand and integer addresses",
            { cli, "check", at("shorthand.txt"), "-t", "1", "-j", "100", "--test-server",
                "127.0.0.1:9", "--location-db", at("none.ipdb"), "--format", "tsv" },
            {}, "exit 0 at once, every row refused without a packet" },
    };
    for (const Case &c : cases) {
        const Measured run = measure(c.arguments, c.input, 120);
        std::printf("%-38s exit %3d  %7.2f s  peak %8ld KiB   expected: %s\n", c.name, run.status,
            run.seconds, run.peakKilobytes, c.expected);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
