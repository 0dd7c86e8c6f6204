/*
 * dialect.cpp - the rules that rewrite a host JVM option for OpenJDK 17, the
 * same on Linux (the JVM stand-in) and on Windows (the adapter in front of a
 * stock JDK).
 *
 * Serves: "-Xoptionsfile=FILE", "-Xrs:all", "-Xdisablejavadump" and
 * "-Djava.library.path=". The container's other options ("-Xdebug",
 * "-Xnoagent", "-Xrunjdwp:...", "-Djava.compiler=jitc", "-Xmx", "-Xms", "-D",
 * "exit", "abort") are accepted by OpenJDK 17 as they are.
 */
#include "dialect.h"

#include "options_file.h"

#include <cstdio>
#include <cstring>

namespace {

using DialectHandler = jint (*)(const char *text, const char *value, void *extraInfo, int depth, JvmOptionList &out);

jint ExpandOptionsFile(const char *, const char *path, void *, int depth, JvmOptionList &out)
{
    if (depth >= kMaxOptionsFileDepth) {
        fprintf(stderr, "jvm: options files nested deeper than %d at \"%s\"\n", kMaxOptionsFileDepth, path);
        return JNI_EINVAL;
    }
    std::vector<std::string> lines;
    int error = ReadOptionsFile(path, lines);
    if (error != 0) {
        fprintf(stderr, "jvm: cannot read the options file \"%s\": %s\n", path, strerror(error));
        return JNI_EINVAL;
    }
    for (const std::string &line : lines) {
        jint rc = TranslateOption(line.c_str(), nullptr, depth + 1, out);
        if (rc != JNI_OK) return rc;
    }
    return JNI_OK;
}

jint ReduceSignalUse(const char *, const char *, void *extraInfo, int, JvmOptionList &out)
{
    out.push_back({"-Xrs", extraInfo});
    return JNI_OK;
}

jint Drop(const char *, const char *, void *, int, JvmOptionList &)
{
    return JNI_OK;
}

// The host writes ";" between directories; a JDK wants its own system's separator.
#ifdef _WIN32
constexpr char kJdkPathListSeparator = ';';
#else
constexpr char kJdkPathListSeparator = ':';
#endif

jint LibraryPathSeparators(const char *text, const char *, void *extraInfo, int, JvmOptionList &out)
{
    std::string option(text);
    for (char &c : option)
        if (c == ';') c = kJdkPathListSeparator;
    out.push_back({std::move(option), extraInfo});
    return JNI_OK;
}

struct DialectRule {
    const char *text;       // the whole option, or its start when isPrefix
    bool isPrefix;
    DialectHandler handler; // null ends the table
};

const DialectRule kRules[] = {
    {"-Xoptionsfile=", true, ExpandOptionsFile},           // the file's options in place of this entry
    {"-Xrs:all", false, ReduceSignalUse},                  // leave every signal to the host: OpenJDK's -Xrs
    {"-Xdisablejavadump", false, Drop},                    // OpenJDK writes no such dump to turn off
    {"-Djava.library.path=", true, LibraryPathSeparators}, // the host separates directories with ";"
    {nullptr, false, nullptr},                             // end
};
static_assert(sizeof kRules / sizeof kRules[0] == 5, "four rules and the end row");

}  // namespace

jint TranslateOption(const char *text, void *extraInfo, int depth, JvmOptionList &out)
{
    for (const DialectRule *rule = kRules; rule->handler != nullptr; ++rule) {
        size_t length = strlen(rule->text);
        bool matches = rule->isPrefix ? strncmp(text, rule->text, length) == 0 : strcmp(text, rule->text) == 0;
        if (matches) return rule->handler(text, text + length, extraInfo, depth, out);
    }
    out.push_back({text, extraInfo});
    return JNI_OK;
}
