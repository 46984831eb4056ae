/*
 * Checks how the recognition module gets into the process: not before the first reading, with a
 * clear error when it cannot be opened, and with its own versions of the parallel region functions
 * that libtesseract calls. What is loaded is asked of the system, through the process's memory map
 * and dlopen, as well as of the recogniser. That state belongs to the whole process, so the first
 * test has to run before another one has opened the module.
 */
#include "system/TesseractTextRecognizer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reading/MouseWordReader.h"
#include "support/RenderedText.h"
#include "support/TempDirectory.h"

// Its own executable: nothing else in it may open the recognition module first.
namespace velmora {
namespace {

// Searches the list of files mapped into this process. It matches part of a path, so the version
// at the end of a library's file name does not matter.
bool mapped(const std::string& library)
{
    std::ifstream maps{"/proc/self/maps"};
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

bool moduleOpen(const std::filesystem::path& module)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process; without it the
    // question itself would load the module. A handle that is given adds a reference, which
    // dlclose hands back so that asking does not keep the module open.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(RecognitionModuleTest, TesseractAndItsImageLibrariesArriveWithTheFirstReadingOnly)
{
    const auto module = TesseractTextRecognizer::installedModule();
    // Has to come first: with no file at this path, the checks that the module is not open would
    // hold for the wrong reason.
    ASSERT_TRUE(std::filesystem::is_regular_file(module)) << module;
    EXPECT_FALSE(mapped("libtesseract"));
    EXPECT_FALSE(mapped("liblept"));

    TesseractTextRecognizer recognizer;
    // Making the recogniser must not load anything yet; analyse, further down, is the call that
    // does.
    EXPECT_FALSE(recognizer.loaded());
    EXPECT_FALSE(moduleOpen(module));
    EXPECT_FALSE(mapped("libtesseract"));

    const auto rendered = renderText({"The quick brown fox"}, 300, 40);
    const auto page = recognizer.analyse(MouseWordReader::readableScale(rendered.image, 1), MouseWordReader::firstPass);
    EXPECT_TRUE(recognizer.loaded());
    EXPECT_TRUE(moduleOpen(module));
    EXPECT_TRUE(mapped("libtesseract"));
    EXPECT_TRUE(mapped("liblept"));
    ASSERT_EQ(page->lineCount(), 1u);
    const auto line = page->candidate(0);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "The quick brown fox");
}

// A shared library that is no recognition module: the one dlopen comes from.
std::filesystem::path anotherLibrary()
{
    // Starts zeroed, so if dladdr finds nothing dli_fname is still null and the result is an empty
    // path.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&dlopen), &info);
    return info.dli_fname ? std::filesystem::path{info.dli_fname} : std::filesystem::path{};
}

TEST(RecognitionModuleTest, AModuleThatCannotBeOpenedFailsEachReadingWithAClearError)
{
    const testing::TempDirectory folder;
    const auto notLibrary = folder.path() / "velmora-recognition.so";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the recogniser tries the file.
    std::ofstream{notLibrary} << "not a shared object\n";
    // Three ways to fail: no file at the path, a file the loader refuses, and a real library that
    // opens but lacks the entry function. The last column is the part of the message that tells
    // which one it was.
    const struct {
        const char* name;
        std::filesystem::path module;
        std::string why;
    } cases[] = {
        {"missing", folder.path() / "absent.so", "No such file"},
        {"not a library", notLibrary, "velmora-recognition.so"},
        {"no entry", anotherLibrary(), "no velmora_text_recognizer_v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TesseractTextRecognizer recognizer{{}, c.module};
        const auto picture = Image::filled(200, 60, 255, 255, 255);
        // Both rounds use the same recogniser, so the second shows that a failed attempt is
        // neither remembered as a success nor answered with a different error.
        for (int attempt = 0; attempt < 2; ++attempt) { // nothing is left half-loaded
            try {
                (void)recognizer.analyse(picture, MouseWordReader::firstPass);
                // Reached only if analyse returns. An exception of another type is not caught
                // below and fails the test too.
                ADD_FAILURE() << "read without a module";
            } catch (const RecognitionUnavailableError& error) {
                const std::string what = error.what();
                EXPECT_NE(what.find("cannot load the text recognition module " + c.module.string()), std::string::npos)
                    << what;
                EXPECT_NE(what.find(c.why), std::string::npos) << what;
            }
            EXPECT_THROW(recognizer.prewarm(MouseWordReader::firstPass), RecognitionUnavailableError);
            EXPECT_FALSE(recognizer.loaded());
        }
    }
}

// libtesseract's parallel regions bind to the module, which runs them on the reading
// thread: each section of a region once and in order, a region inside a section with its
// own count, and the one that holds it going on after it.
TEST(RecognitionModuleTest, ParallelRegionsRunOnTheReadingThreadSectionBySection)
{
    TesseractTextRecognizer recognizer;
    recognizer.prewarm(MouseWordReader::firstPass);
    // prewarm has opened the module, so this gives a handle to the copy in use and not to a fresh
    // one. The handle is given back at the end of the test.
    void* module = dlopen(TesseractTextRecognizer::installedModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    using Body = void (*)(void*);
    const auto parallel = reinterpret_cast<void (*)(Body, void*, unsigned, unsigned)>(dlsym(module, "GOMP_parallel"));
    const auto sections = reinterpret_cast<void (*)(Body, void*, unsigned, unsigned, unsigned)>(
        dlsym(module, "GOMP_parallel_sections"));
    const auto next = reinterpret_cast<unsigned (*)()>(dlsym(module, "GOMP_sections_next"));
    const auto end = reinterpret_cast<void (*)()>(dlsym(module, "GOMP_sections_end_nowait"));
    // dlsym gives null for a name it does not find, and calling through that would crash the test
    // instead of failing it.
    ASSERT_TRUE(parallel && sections && next && end);

    // What a region's body saw: the sections given to it and to a region opened inside
    // its second section, and the threads they ran on.
    struct Run {
        unsigned (*next)();
        void (*end)();
        void (*sections)(Body, void*, unsigned, unsigned, unsigned);
        unsigned innerCount = 0; // none: no region inside
        std::vector<unsigned> outer;
        std::vector<unsigned> inner;
        std::set<std::thread::id> threads;
    };
    const Body outerBody = [](void* data) {
        auto& run = *static_cast<Run*>(data);
        // Section numbers start at 1, and 0 means that none are left. With three sections and an
        // inner region of two, the outer loop gets 1 and 2, the inner one 1, 2 and 0, and then the
        // outer one gets 3 and 0. A count shared by both regions would lose the outer 3.
        for (unsigned section = run.next(); section != 0; section = run.next()) {
            run.outer.push_back(section);
            if (section == 2 && run.innerCount > 0) {
                const Body inner = [](void* same) {
                    auto& nested = *static_cast<Run*>(same);
                    for (unsigned part = nested.next(); part != 0; part = nested.next())
                        nested.inner.push_back(part);
                    nested.end();
                    nested.threads.insert(std::this_thread::get_id());
                };
                run.sections(inner, &run, 4, run.innerCount, 0);
            }
        }
        run.end();
        run.threads.insert(std::this_thread::get_id());
    };
    const struct {
        const char* name;
        unsigned count;
        unsigned innerCount;
        std::vector<unsigned> outer;
        std::vector<unsigned> inner;
    } cases[] = {
        {"four sections", 4, 0, {1, 2, 3, 4}, {}},
        {"no sections", 0, 0, {}, {}},
        {"a region inside the second section", 3, 2, {1, 2, 3}, {1, 2}},
    };
    for (const auto& c : cases) {
        Run run{next, end, sections, c.innerCount, {}, {}, {}};
        // Asks for a team of four, so the single thread expected below is the module's doing and
        // not the caller's request.
        sections(outerBody, &run, 4, c.count, 0);
        EXPECT_EQ(run.outer, c.outer) << c.name;
        EXPECT_EQ(run.inner, c.inner) << c.name;
        EXPECT_EQ(run.threads, std::set{std::this_thread::get_id()}) << c.name;
    }

    // A loop region: its body once, on this thread.
    std::vector<std::thread::id> bodies;
    parallel(
        [](void* data) { static_cast<std::vector<std::thread::id>*>(data)->push_back(std::this_thread::get_id()); },
        &bodies, 4, 0);
    EXPECT_EQ(bodies, std::vector{std::this_thread::get_id()});
    dlclose(module);
}

} // namespace
} // namespace velmora
