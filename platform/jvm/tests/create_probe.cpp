// Creates a JVM through the host's JVM library with the container's option
// list, one scenario per process (a process creates one JVM):
//   create_probe full|checkjni|comments|unknown|missingfile DATA_DIR
// Exit status 0 is a pass; a failure says what on stderr.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <jni.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every path the probe uses starts here: the libraries it loads, the launcher jar, the library
// path and the quill.binary property.
const std::string kProg = VELA_HOST_PROGRAM_DIR;
// Differs from 0, from Fail's 1 and from the 90 and 91 of the hooks, so ExitHook can tell the code
// given to System.exit from any of them.
constexpr jint kExitCode = 7;

using CreateJavaVM = jint(JNICALL *)(JavaVM **, void **, void *);
using GetCreatedJavaVMs = jint(JNICALL *)(JavaVM **, jsize, jsize *);

// Ends the process with _exit, which runs no exit handlers or static destructors while a JVM may
// still have threads running. Since _exit flushes nothing either, stderr is flushed first. Being
// noreturn, it may stand as the last statement of a function that returns a value.
[[noreturn]] void Fail(const std::string &what)
{
    fprintf(stderr, "FAIL: %s\n", what.c_str());
    fflush(stderr);
    _exit(1);
}

void Expect(bool ok, const std::string &what)
{
    if (!ok) Fail(what);
}

// The JVM leaves through these once it has the hooks; the verdict is the test's.
void JNICALL ExitHook(jint code)
{
    // The process ends here, inside the JVM's call: code 7 gives status 0, any other code gives
    // 90.
    _exit(code == kExitCode ? 0 : 90);
}

// Stays false until CheckJni is about to provoke the abort, so that an abort at any earlier moment
// ends with 91 and not as a pass.
bool gAbortExpected;
void JNICALL AbortHook()
{
    _exit(gAbortExpected ? 0 : 91);
}

// The container's list (entries 1 to 14, as far as present), then extras.
class ContainerOptions {
public:
    // debugAddress: nullptr for no debugger.
    ContainerOptions(const char *debugAddress, const std::string &optionsFile, const std::vector<std::string> &extras)
    {
        // The number of entries follows from the arguments: 3 here, 3 for a debugger, 1 for an
        // options file, 7 after that, then the extras. Full has both and gets 14; Comments has no
        // debugger and gets 11.
        Add("-Djava.class.path=" + kProg + "/osgi-vela/launcher.jar");
        // The hooks travel as function pointers in extraInfo; the text only says which hook it is.
        Add("exit", reinterpret_cast<void *>(&ExitHook));
        Add("abort", reinterpret_cast<void *>(&AbortHook));
        if (debugAddress != nullptr) {
            Add("-Xdebug");
            Add("-Xnoagent");
            Add(std::string("-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=") + debugAddress);
        }
        if (!optionsFile.empty()) Add("-Xoptionsfile=" + optionsFile);
        Add("-Xrs:all");
        Add("-Xdisablejavadump");
        const char *path = getenv("PATH");
        // Joined with ";" on purpose, the container's separator; Full checks that the JVM sees ":"
        // instead. With PATH unset the list just ends in a separator.
        Add("-Djava.library.path=" + kProg + "/jvm/bin;" + kProg + ";" + (path != nullptr ? path : ""));
        Add("-Xmx1024M");
        Add("-Xms64M");
        Add("-Dquill.binary=" + kProg);
        Add("-Djava.compiler=jitc");
        for (const std::string &extra : extras) Add(extra);
    }

    jint Create(const char *flavour, JavaVM **vm, JNIEnv **env)
    {
        std::vector<JavaVMOption> options;
        // The entries point into the strings of texts_ without copying them, so this object must
        // stay alive and unchanged until the create call has returned.
        for (size_t i = 0; i < texts_.size(); ++i) options.push_back({texts_[i].data(), extras_[i]});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_2;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        // With JNI_FALSE an option the JVM does not know makes the creation fail, which is what
        // Unknown relies on.
        args.ignoreUnrecognized = JNI_FALSE;
        auto create = reinterpret_cast<CreateJavaVM>(Entry(flavour, "JNI_CreateJavaVM"));
        return create(vm, reinterpret_cast<void **>(env), &args);
    }

    size_t Count() const { return texts_.size(); }

    // Loading the same path again yields the library already in the process, as the handle is
    // never closed. ExpectNoJvm therefore asks the very library in which Create has just failed.
    static void *Entry(const char *flavour, const char *name)
    {
        std::string library = kProg + "/jvm/bin/" + flavour + "/libjvm.so";
        void *handle = dlopen(library.c_str(), RTLD_NOW);
        if (handle == nullptr) Fail("cannot load " + library + ": " + dlerror());
        void *entry = dlsym(handle, name);
        Expect(entry != nullptr, library + " does not export " + name);
        return entry;
    }

private:
    void Add(const std::string &text, void *extra = nullptr)
    {
        texts_.push_back(text);
        // Both vectors grow together, so one index gives an option's text and its extraInfo;
        // Create pairs them that way.
        extras_.push_back(extra);
    }
    std::vector<std::string> texts_;
    std::vector<void *> extras_;
};

// Called after calls into Java, because most JNI functions must not be called while an exception
// is pending. The stack trace is printed before Fail ends the process.
void ExpectNoException(JNIEnv *env, const std::string &what)
{
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        Fail(what + " threw");
    }
}

std::string JavaText(JNIEnv *env, jstring text)
{
    // A null string becomes a visible text, so that an unset property can be compared like any
    // other value; Comments expects exactly this for comment.skipped.
    if (text == nullptr) return "<null>";
    const char *chars = env->GetStringUTFChars(text, nullptr);
    std::string result(chars);
    env->ReleaseStringUTFChars(text, chars);
    return result;
}

std::string Property(JNIEnv *env, const char *name)
{
    jclass system = env->FindClass("java/lang/System");
    jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    jobject value = env->CallStaticObjectMethod(system, get, env->NewStringUTF(name));
    ExpectNoException(env, std::string("System.getProperty ") + name);
    return JavaText(env, static_cast<jstring>(value));
}

void ExpectProperty(JNIEnv *env, const char *name, const std::string &expected)
{
    std::string value = Property(env, name);
    Expect(value == expected, std::string(name) + " is \"" + value + "\", not \"" + expected + "\"");
}

// The options OpenJDK took, as its runtime bean lists them.
std::vector<std::string> InputArguments(JNIEnv *env)
{
    // Asks the running JVM itself, through JNI alone: the runtime bean's getInputArguments returns
    // a java.util.List, which is copied entry by entry. The callers can thus check what came
    // through the translation and what was dropped.
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jmethodID getBean = env->GetStaticMethodID(factory, "getRuntimeMXBean", "()Ljava/lang/management/RuntimeMXBean;");
    jobject bean = env->CallStaticObjectMethod(factory, getBean);
    ExpectNoException(env, "getRuntimeMXBean");
    jclass beanClass = env->FindClass("java/lang/management/RuntimeMXBean");
    jobject list = env->CallObjectMethod(bean, env->GetMethodID(beanClass, "getInputArguments", "()Ljava/util/List;"));
    ExpectNoException(env, "getInputArguments");
    jclass listClass = env->FindClass("java/util/List");
    jint size = env->CallIntMethod(list, env->GetMethodID(listClass, "size", "()I"));
    ExpectNoException(env, "List.size");
    jmethodID get = env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;");
    std::vector<std::string> arguments;
    for (jint i = 0; i < size; ++i) {
        jobject argument = env->CallObjectMethod(list, get, i);
        ExpectNoException(env, "List.get");
        arguments.push_back(JavaText(env, static_cast<jstring>(argument)));
    }
    return arguments;
}

bool Has(const std::vector<std::string> &arguments, const std::string &argument)
{
    for (const std::string &a : arguments)
        if (a == argument) return true;
    return false;
}

bool HasPrefix(const std::vector<std::string> &arguments, const std::string &prefix)
{
    // An argument shorter than the prefix is compared whole and simply differs, so no length check
    // is needed.
    for (const std::string &a : arguments)
        if (a.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Beyond the return code it proves that the environment works, by finding a class, and that a -D
// option arrived, by reading quill.binary back.
JNIEnv *CreateOrFail(ContainerOptions &options, const char *flavour)
{
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jint rc = options.Create(flavour, &vm, &env);
    Expect(rc == JNI_OK, "JNI_CreateJavaVM answered " + std::to_string(rc));
    Expect(vm != nullptr && env != nullptr, "JNI_CreateJavaVM set no JVM or environment");
    Expect(env->FindClass("java/lang/String") != nullptr, "java/lang/String not found");
    ExpectProperty(env, "quill.binary", kProg);
    return env;
}

// Creates the JVM with standard output caught until the debugger's listening
// line; the port it names. The debugger is given address 0, so it takes a port
// of its own: a port found free a moment before could be another process's by
// the time the JVM binds it (seen under a full parallel test run).
int CreateListening(ContainerOptions &options, const char *flavour, JNIEnv **env)
{
    int caught[2];
    Expect(pipe(caught) == 0, "pipe");
    // Whatever is still buffered belongs to the real standard output and must leave before
    // descriptor 1 is turned into the pipe.
    fflush(stdout);
    int saved = dup(1);
    dup2(caught[1], 1);
    // Descriptor 1 is now this process's one write end, so putting the old output back later also
    // closes the pipe for writing.
    close(caught[1]);
    *env = CreateOrFail(options, flavour);
    const std::string said = "Listening for transport dt_socket at address: ";
    std::string text;
    int port = 0;
    // Up to 100 rounds of at most 100 ms each, so a debugger that says nothing fails the test
    // after about 10 seconds instead of hanging it.
    for (int waited = 0; port == 0 && waited < 100; ++waited) {
        pollfd ready{caught[0], POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[512];
            ssize_t n = read(caught[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, (size_t)n);
        }
        size_t at = text.find(said);
        // The port is read only once the line's newline is there: the text may come in pieces, and
        // "5081" of a port 50812 would otherwise pass for the whole number.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = atoi(text.c_str() + at + said.size());
    }
    // Flushed while descriptor 1 is still the pipe, so caught text does not turn up on the
    // restored output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(caught[0]);
    // Checked only after standard output is back in place; port is still 0 if the line never came
    // or the pipe ended.
    Expect(port > 0, "the debugger did not say where it listens: " + text);
    return port;
}

// The JDWP handshake: the listener echoes the 14 bytes.
void ExpectDebuggerListens(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    Expect(s >= 0, "socket");
    // Without these 10 second limits a listener that accepts but never answers would block the
    // read for good.
    timeval timeout{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    Expect(connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0,
           "no debugger listens on port " + std::to_string(port));
    // The array also holds the closing zero, so the size less 1 is what is sent and expected back:
    // 14 bytes.
    const char hello[] = "JDWP-Handshake";
    Expect(write(s, hello, sizeof hello - 1) == static_cast<ssize_t>(sizeof hello - 1), "handshake not sent");
    char answer[sizeof hello - 1];
    size_t got = 0;
    // TCP may deliver the answer in several pieces; an end of the connection or a timeout gives n
    // <= 0 and fails.
    while (got < sizeof answer) {
        ssize_t n = read(s, answer + got, sizeof answer - got);
        Expect(n > 0, "handshake not answered");
        got += static_cast<size_t>(n);
    }
    Expect(memcmp(answer, hello, sizeof answer) == 0, "handshake answered wrongly");
    close(s);
}

int Full(const std::string &data)
{
    // Address "0" lets the debugger choose its port, which CreateListening then reads from the
    // JVM's output.
    ContainerOptions options("0", data + "/plain.options", {});
    Expect(options.Count() == 14, "the full list has " + std::to_string(options.Count()) + " entries");
    JNIEnv *env = nullptr;
    int port = CreateListening(options, "fastvm", &env);

    // The container's list does not set this property, so its value shows that the options file
    // was read.
    ExpectProperty(env, "vela.optionsfile", "read");
    ExpectProperty(env, "java.class.path", kProg + "/osgi-vela/launcher.jar");
    std::string libraryPath = Property(env, "java.library.path");
    std::string start = kProg + "/jvm/bin:" + kProg + ":";
    // The separators between the folders must have become ":", and no ";" may be left anywhere,
    // the part taken from PATH included.
    Expect(libraryPath.compare(0, start.size(), start) == 0 && libraryPath.find(';') == std::string::npos,
           "java.library.path is \"" + libraryPath + "\"");
    std::vector<std::string> arguments = InputArguments(env);
    Expect(Has(arguments, "-Xrs") && !Has(arguments, "-Xrs:all"), "-Xrs:all did not become -Xrs");
    Expect(!Has(arguments, "-Xdisablejavadump"), "-Xdisablejavadump reached OpenJDK");
    Expect(!HasPrefix(arguments, "-Xoptionsfile="), "-Xoptionsfile reached OpenJDK");
    ExpectDebuggerListens(port);

    // Java ends the VM: OpenJDK calls the exit hook with the code.
    jclass system = env->FindClass("java/lang/System");
    // On success this call does not come back: ExitHook receives 7 and ends the process with
    // status 0.
    env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "exit", "(I)V"), kExitCode);
    Fail("System.exit returned without calling the exit hook");
}

int CheckJni(const std::string &data)
{
    ContainerOptions options(nullptr, data + "/checkjni.options", {});
    JNIEnv *env = CreateOrFail(options, "classic");
    ExpectProperty(env, "x", "y");
    Expect(Has(InputArguments(env), "-Xcheck:jni"), "-Xcheck:jni did not reach OpenJDK");

    // A string given as a class is fatal under -Xcheck:jni; the VM aborts through the hook.
    gAbortExpected = true;
    // A valid reference of the wrong kind: the cast in the next call compiles, and only the JNI
    // checks can notice it. AbortHook then ends the process with status 0.
    jobject notAClass = env->NewStringUTF("not a class");
    env->GetStaticMethodID(static_cast<jclass>(notAClass), "valueOf", "(I)Ljava/lang/String;");
    Fail("-Xcheck:jni let a string pass as a class");
}

int Comments(const std::string &data)
{
    ContainerOptions options(nullptr, data + "/comments.options", {});
    Expect(options.Count() == 11, "the list has " + std::to_string(options.Count()) + " entries");
    JNIEnv *env = CreateOrFail(options, "classic");
    ExpectProperty(env, "comment.kept", "yes");
    ExpectProperty(env, "comment.skipped", "<null>");
    // Only the ends of a line are trimmed, so blanks inside a value must survive.
    ExpectProperty(env, "spaced", "a b c");
    ExpectProperty(env, "last.line", "unterminated");
    return 0;
}

void ExpectNoJvm()
{
    auto created = reinterpret_cast<GetCreatedJavaVMs>(ContainerOptions::Entry("classic", "JNI_GetCreatedJavaVMs"));
    JavaVM *vm = nullptr;
    // Starts at -1 so that a call that leaves the count untouched is not taken for "no JVM".
    jsize count = -1;
    Expect(created(&vm, 1, &count) == JNI_OK && count == 0, "a JVM exists after the failed creation");
}

int Unknown()
{
    // An empty file name leaves -Xoptionsfile out, so the unknown option is the one thing that
    // sets this list apart from the usual one.
    ContainerOptions options(nullptr, "", {"-Xnosuchoption"});
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jint rc = options.Create("classic", &vm, &env);
    // OpenJDK 17 answers an unrecognised option with JNI_ERR.
    Expect(rc == JNI_ERR, "an unknown option answered " + std::to_string(rc));
    ExpectNoJvm();
    return 0;
}

int MissingFile(const std::string &data)
{
    std::string missing = data + "/no-such.options";
    ContainerOptions options(nullptr, missing, {});
    // The reason goes to stderr: catch it in a file for the duration of the call.
    FILE *captured = tmpfile();
    Expect(captured != nullptr, "tmpfile");
    fflush(stderr);
    int saved = dup(2);
    // Redirected at the descriptor, so it also catches what the loaded library writes.
    dup2(fileno(captured), 2);
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jint rc = options.Create("classic", &vm, &env);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    char said[1024] = "";
    rewind(captured);
    // At most 1023 bytes are kept, leaving room for the closing zero that strstr needs.
    size_t n = fread(said, 1, sizeof said - 1, captured);
    said[n] = '\0';
    fclose(captured);
    // The checks wait until stderr is restored; before that, Fail's own message would have gone
    // into the temporary file.
    Expect(rc == JNI_EINVAL, "a missing options file answered " + std::to_string(rc));
    Expect(strstr(said, missing.c_str()) != nullptr, std::string("stderr does not name the file: ") + said);
    ExpectNoJvm();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) Fail("usage: create_probe full|checkjni|comments|unknown|missingfile DATA_DIR");
    std::string scenario = argv[1];
    std::string data = argv[2];
    // Full and CheckJni never return: they pass by way of a hook that ends the process. The other
    // scenarios return 0 to here.
    if (scenario == "full") return Full(data);
    if (scenario == "checkjni") return CheckJni(data);
    if (scenario == "comments") return Comments(data);
    if (scenario == "unknown") return Unknown();
    if (scenario == "missingfile") return MissingFile(data);
    Fail("unknown scenario " + scenario);
}
