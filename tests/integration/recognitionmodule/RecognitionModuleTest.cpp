#include "system/TesseractTextRecognizer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "reading/MouseWordReader.h"
#include "support/RenderedText.h"
#include "support/TempDirectory.h"

// Its own executable: nothing else in it may open the recognition module first.
namespace velmora {
namespace {

bool mapped(const std::string& library)
{
    std::ifstream maps{"/proc/self/maps"};
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

bool moduleOpen(const std::filesystem::path& module)
{
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(RecognitionModuleTest, TesseractAndItsImageLibrariesArriveWithTheFirstReadingOnly)
{
    const auto module = TesseractTextRecognizer::installedModule();
    ASSERT_TRUE(std::filesystem::is_regular_file(module)) << module;
    EXPECT_FALSE(mapped("libtesseract"));
    EXPECT_FALSE(mapped("liblept"));

    TesseractTextRecognizer recognizer;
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
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&dlopen), &info);
    return info.dli_fname ? std::filesystem::path{info.dli_fname} : std::filesystem::path{};
}

TEST(RecognitionModuleTest, AModuleThatCannotBeOpenedFailsEachReadingWithAClearError)
{
    const testing::TempDirectory folder;
    const auto notLibrary = folder.path() / "velmora-recognition.so";
    std::ofstream{notLibrary} << "not a shared object\n";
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
        for (int attempt = 0; attempt < 2; ++attempt) { // nothing is left half-loaded
            try {
                (void)recognizer.analyse(picture, MouseWordReader::firstPass);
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

} // namespace
} // namespace velmora
