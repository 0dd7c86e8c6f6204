/*
 * java_side.cpp - the objects, classes and methods of the scripted JVM, and
 * the JNI function table that reaches them. Every slot of the table that the
 * container has no business calling ends the process with its number, so a
 * new call shows up at once.
 */
#include "scripted_jvm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace scripted {

namespace {

enum class Kind { classObject, string, profile, framework, taskManager, reflectedClass, method, array, throwable };

// Stands for anything the container can hold a reference to. A handle is simply the object's
// address, and objects made with new are not deleted here, so a handle stays good even after its
// reference is given up.
struct Object {
    Kind kind;
    // Also null for throwables, so GetObjectClass answers null for a pending exception.
    const Object *cls;     /* the object's class (null for classes) */
    // Further uses: an array keeps its length here as text, a reflected class the name of the
    // class it stands for, a method object its own name.
    std::string name;      /* a class's name, a throwable's message */
    std::u16string units;  /* a string's text */
};

/* The classes the Java side has; the task manager's comes out of the bundle. */
Object profileClass{Kind::classObject, nullptr, "com/orka/vela/launcher/OSGiProfile", {}};
Object launcherClass{Kind::classObject, nullptr, "com/orka/vela/launcher/OSGILauncher", {}};
Object taskManagerClass{Kind::classObject, nullptr, "com/orka/vela/task/ServerTaskManager", {}};
Object classClass{Kind::classObject, nullptr, "java/lang/Class", {}};
Object objectClass{Kind::classObject, nullptr, "java/lang/Object", {}};
Object stringClass{Kind::classObject, nullptr, "java/lang/String", {}};
Object methodClass{Kind::classObject, nullptr, "java/lang/reflect/Method", {}};
// The task manager's class is left out on purpose of the lookup: FindClass raises for it, and it
// is reached through the object that invoke answers. A null ends the list.
Object *const findableClasses[] = {&profileClass, &launcherClass, &classClass, &objectClass, &stringClass, &methodClass, nullptr};

// The address of a table entry is the jmethodID handed out, so entries must keep their place for
// the life of the process.
struct Method {
    const Object *cls;
    const char *name;
    const char *signature;
    bool isStatic;
};

// The methods the container may ask for. Class, name, signature and static flag must all match an
// entry, and the entry with a null name ends the search.
const Method methods[] = {
    {&profileClass, "<init>", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", false},
    {&profileClass, "getMQName", "()Ljava/lang/String;", false},
    {&profileClass, "showProfileDescription", "()V", false},
    {&launcherClass, "launchOSGIFramework", "(Lcom/orka/vela/launcher/OSGiProfile;)Ljava/lang/Object;", true},
    {&launcherClass, "loadClassFromBundle", "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Class;", true},
    {&launcherClass, "stopOSGIFramework", "()V", true},
    {&classClass, "getMethod", "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;", false},
    {&methodClass, "invoke", "(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;", false},
    {&taskManagerClass, "addinDispatch", "()V", false},
    {&taskManagerClass, "processCommand", "(Ljava/lang/String;)V", false},
    {&taskManagerClass, "dispose", "()V", false},
    {nullptr, nullptr, nullptr, false},
};

/* The natives each class declares. */
struct NativeDeclaration {
    const Object *cls;
    const char *name;
    const char *signature;
};

// RegisterNatives accepts a native only when its class, name and signature are listed here, as a
// JVM does for methods that a class does not declare native.
const NativeDeclaration nativeDeclarations[] = {
    {&profileClass, "addInLogMessageText", "(Ljava/lang/String;)V"},
    {&taskManagerClass, "addInSecondsHaveElapsed", "(I)Z"},
    {&taskManagerClass, "addInDayHasElapsed", "()Z"},
    {&taskManagerClass, "addInLogMessageText", "(Ljava/lang/String;)V"},
    {nullptr, nullptr, nullptr},
};

// The one pending exception of the whole process; there is no separate one for each thread.
Object *pending = nullptr;
// Kept by RegisterNatives and called when a profile is constructed. While it is null, the scripted
// log lines are passed over.
void *profileLogNative = nullptr;

jobject handle(Object *object)
{
    return reinterpret_cast<jobject>(object);
}

Object *object(jobject handle)
{
    return reinterpret_cast<Object *>(handle);
}

// Turns a JNI class name into the form Java prints, such as java/lang/String into
// java.lang.String.
std::string dotted(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if (c == '/')
            c = '.';
    return out;
}

// The first exception wins: one raised while another is pending is dropped. The message has the
// shape of Java's own, for example "java.lang.NoSuchMethodError: dispose".
void raise(const char *cls, const std::string &message)
{
    if (!pending)
        pending = new Object{Kind::throwable, nullptr, dotted(cls) + ": " + message, {}};
}

/* JNI forbids most calls while an exception is pending: a real JVM under
 * -Xcheck:jni complains, and so does this one, into the record. */
void checkNothingPending(const char *function)
{
    // Only noted; the call then goes on as usual, so the record can hold several such lines from
    // one run.
    if (pending)
        record(std::string("jni-check ") + function);
}

// Decodes up to the terminating zero. Each branch first checks that the following bytes are not
// zero, so a sequence cut short does not carry the read past the end.
std::u16string fromModifiedUtf8(const char *text)
{
    std::u16string units;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text);
    while (*b) {
        if (b[0] < 0x80) {
            units.push_back(b[0]);
            b += 1;
        } else if ((b[0] & 0xE0) == 0xC0 && b[1]) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9. The pair C0 80 gives 0, which is how modified
            // UTF-8 carries a zero character inside a text.
            units.push_back((char16_t)(((b[0] & 0x1F) << 6) | (b[1] & 0x3F)));
            b += 2;
        } else if ((b[0] & 0xF0) == 0xE0 && b[1] && b[2]) {
            units.push_back((char16_t)(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)));
            b += 3;
        } else if ((b[0] & 0xF8) == 0xF0 && b[1] && b[2] && b[3]) {
            /* Not modified UTF-8, but what a script's texts are written in: a pair. */
            uint32_t c = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
            // For U+1F600 the remainder is 0xF600: its upper bits give D83D, its lower ten DE00.
            units.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
            b += 4;
        } else {
            // A byte that starts no complete sequence becomes U+FFFD, and just that one byte is
            // skipped, so decoding picks up again at the next.
            units.push_back(0xFFFD);
            b += 1;
        }
    }
    return units;
}

std::string toModifiedUtf8(const char16_t *units, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; i++) {
        unsigned u = units[i];
        // Zero is sent on to the two-byte form and becomes C0 80, so the result contains no zero
        // byte and can be used as a C string.
        if (u != 0 && u < 0x80) {
            out.push_back((char)u);
        } else if (u < 0x800) {
            out.push_back((char)(0xC0 | (u >> 6)));
            out.push_back((char)(0x80 | (u & 0x3F)));
        } else {
            // Surrogates are encoded one by one here, so a pair takes six bytes rather than the
            // four of standard UTF-8.
            out.push_back((char)(0xE0 | (u >> 12)));
            out.push_back((char)(0x80 | ((u >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

/* A string as the record shows it: standard UTF-8 (pairs joined). */
std::string utf8(const Object *s)
{
    // A null reference stays visible in the record instead of ending the process.
    if (!s)
        return "(null)";
    std::string out;
    const std::u16string &u = s->units;
    for (size_t i = 0; i < u.size(); i++) {
        uint32_t c = u[i];
        // Joins D83D DE00 to 0x10000 + 0xF400 + 0x200 = 0x1F600 and steps over the second unit. A
        // surrogate without its partner is left as it is and written in three bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back((char)c);
        } else if (c < 0x800) {
            out += {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {(char)(0xE0 | (c >> 12)), (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
        } else {
            out += {(char)(0xF0 | (c >> 18)), (char)(0x80 | ((c >> 12) & 0x3F)), (char)(0x80 | ((c >> 6) & 0x3F)),
                    (char)(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

Object *newString(std::u16string units)
{
    return new Object{Kind::string, &stringClass, {}, std::move(units)};
}

/* The method's scripted failure: true when it threw (and the call answers null). */
bool scriptedThrow(const char *name)
{
    auto it = script().throwing.find(name);
    if (it == script().throwing.end())
        return false;
    raise("java/lang/IllegalStateException", it->second);
    return true;
}

// Unlike scriptedThrow, this makes the method answer null with no exception pending, a case the
// container has to detect on its own.
bool scriptedNull(const char *name)
{
    return script().nullResults.count(name) != 0;
}

// Takes the list by reference, so that each call moves on to the next argument for the caller as
// well.
Object *argument(va_list &args)
{
    return object(va_arg(args, jobject));
}

/* Plays one Java method: what the Java side of the contract does. */
Object *play(const Method *m, Object *self, va_list args)
{
    std::string name = m->name;
    if (name == "<init>") {
        // Separate declarators are evaluated from left to right, which keeps the arguments in
        // order. As arguments of one function call, their order would be open.
        Object *program = argument(args), *data = argument(args), *profile = argument(args);
        record("call <init> " + utf8(program) + "|" + utf8(data) + "|" + utf8(profile));
        Object *created = new Object{Kind::profile, &profileClass, {}, {}};
        using LogNative = void(JNICALL *)(JNIEnv *, jobject, jstring);
        // Logs from inside the constructor, through the native the container registered, and
        // passes the new profile as the calling object. This needs RegisterNatives to have run
        // before the profile is created.
        for (const std::string &line : script().profileLogs)
            if (profileLogNative)
                reinterpret_cast<LogNative>(profileLogNative)(environment(), handle(created),
                                                              reinterpret_cast<jstring>(newString(fromModifiedUtf8(line.c_str()))));
        // The scripted exception comes after the log lines, so a constructor can log and still
        // fail.
        return scriptedThrow("<init>") ? nullptr : created;
    }
    if (name == "processCommand") {
        Object *command = argument(args);
        char count[32];
        // Counts UTF-16 units and not bytes, with 0 for a null command. A command "quit" is
        // recorded as "call processCommand 4 [quit]".
        snprintf(count, sizeof count, "%zu", command ? command->units.size() : (size_t)0);
        record("call processCommand " + std::string(count) + " [" + utf8(command) + "]");
    } else if (name == "loadClassFromBundle") {
        // The first argument is the framework object. It is read only to get past it to the two
        // strings.
        argument(args);
        Object *bundle = argument(args), *cls = argument(args);
        record("call loadClassFromBundle " + utf8(bundle) + " " + utf8(cls));
    } else if (name == "getMethod") {
        record("call getMethod " + utf8(argument(args)));
    } else {
        record("call " + name);
    }
    (void)self;
    // A scripted exception takes precedence over a scripted null when a method has both.
    if (scriptedThrow(m->name) || scriptedNull(m->name))
        return nullptr;
    if (name == "getMQName")
        return script().queueNull ? nullptr : newString(fromModifiedUtf8(script().queueName.c_str()));
    if (name == "launchOSGIFramework")
        return new Object{Kind::framework, &objectClass, {}, {}};
    // Its class is java/lang/Class, so GetObjectClass on it leads to the getMethod entry of the
    // table.
    if (name == "loadClassFromBundle")
        return new Object{Kind::reflectedClass, &classClass, taskManagerClass.name, {}};
    // The object is named getInstance whatever name was asked for; that name appears only in the
    // record.
    if (name == "getMethod")
        return new Object{Kind::method, &methodClass, "getInstance", {}};
    if (name == "invoke")
        return new Object{Kind::taskManager, &taskManagerClass, {}, {}};
    // Reached by the void methods, whose callers drop the result.
    return nullptr;
}

const Method *method(jmethodID id)
{
    return reinterpret_cast<const Method *>(id);
}

// Shared by both lookups; the flag also picks the function name for the record. A name in
// missingMethods is absent from every class, and there is no search through superclasses.
jmethodID findMethod(jclass cls, const char *name, const char *signature, bool isStatic)
{
    checkNothingPending(isStatic ? "GetStaticMethodID" : "GetMethodID");
    const Object *c = object(cls);
    if (c && !script().missingMethods.count(name)) {
        for (const Method *m = methods; m->name; m++)
            if (m->cls == c && m->isStatic == isStatic && strcmp(m->name, name) == 0 && strcmp(m->signature, signature) == 0)
                return reinterpret_cast<jmethodID>(const_cast<Method *>(m));
    }
    raise("java/lang/NoSuchMethodError", name ? name : "(null)");
    return nullptr;
}

/* ------------------------------------------------------------ JNI functions */

jint JNICALL GetVersion(JNIEnv *)
{
    return JNI_VERSION_1_8;
}

// Takes the slashed name and compares it exactly. A class that is scripted as missing fails in the
// same way as one that is unknown, with an exception pending and null as the answer.
jclass JNICALL FindClass(JNIEnv *, const char *name)
{
    checkNothingPending("FindClass");
    if (name && !script().missingClasses.count(name))
        for (Object *const *c = findableClasses; *c; c++)
            if ((*c)->name == name)
                return reinterpret_cast<jclass>(*c);
    raise("java/lang/NoClassDefFoundError", name ? name : "(null)");
    return nullptr;
}

jclass JNICALL GetObjectClass(JNIEnv *, jobject obj)
{
    checkNothingPending("GetObjectClass");
    Object *o = object(obj);
    // A class object has no class of its own stored, so java/lang/Class is answered for it. A null
    // reference gives null.
    return o ? reinterpret_cast<jclass>(const_cast<Object *>(o->kind == Kind::classObject ? &classClass : o->cls)) : nullptr;
}

jmethodID JNICALL GetMethodID(JNIEnv *, jclass cls, const char *name, const char *signature)
{
    return findMethod(cls, name, signature, false);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv *, jclass cls, const char *name, const char *signature)
{
    return findMethod(cls, name, signature, true);
}

// The C++ member functions of JNIEnv gather their variable arguments and call the V slots, so
// these forms are enough for C++ callers; the plain variadic slots stay on the unexpected
// function.
jobject JNICALL CallObjectMethodV(JNIEnv *, jobject obj, jmethodID id, va_list args)
{
    checkNothingPending("CallObjectMethodV");
    return handle(play(method(id), object(obj), args));
}

void JNICALL CallVoidMethodV(JNIEnv *, jobject obj, jmethodID id, va_list args)
{
    checkNothingPending("CallVoidMethodV");
    play(method(id), object(obj), args);
}

jobject JNICALL CallStaticObjectMethodV(JNIEnv *, jclass, jmethodID id, va_list args)
{
    checkNothingPending("CallStaticObjectMethodV");
    return handle(play(method(id), nullptr, args));
}

void JNICALL CallStaticVoidMethodV(JNIEnv *, jclass, jmethodID id, va_list args)
{
    checkNothingPending("CallStaticVoidMethodV");
    play(method(id), nullptr, args);
}

// The class argument is not looked at, because the table's single constructor is the profile's and
// play builds a profile for it.
jobject JNICALL NewObjectV(JNIEnv *, jclass, jmethodID id, va_list args)
{
    checkNothingPending("NewObjectV");
    return handle(play(method(id), nullptr, args));
}

// Keeps only the length. Elements are not stored, and the slot for setting one is not among those
// filled in makeTable.
jobjectArray JNICALL NewObjectArray(JNIEnv *, jsize length, jclass, jobject)
{
    checkNothingPending("NewObjectArray");
    char text[32];
    snprintf(text, sizeof text, "%ld", (long)length);
    return reinterpret_cast<jobjectArray>(new Object{Kind::array, &objectClass, text, {}});
}

jstring JNICALL NewStringUTF(JNIEnv *, const char *text)
{
    checkNothingPending("NewStringUTF");
    return text ? reinterpret_cast<jstring>(newString(fromModifiedUtf8(text))) : nullptr;
}

// Goes by the count and not by a terminator, so zero units within the text are kept.
jstring JNICALL NewString(JNIEnv *, const jchar *units, jsize count)
{
    checkNothingPending("NewString");
    return reinterpret_cast<jstring>(newString(std::u16string(reinterpret_cast<const char16_t *>(units), (size_t)count)));
}

jsize JNICALL GetStringLength(JNIEnv *, jstring text)
{
    checkNothingPending("GetStringLength");
    return (jsize)object(text)->units.size();
}

// Counts modified UTF-8 bytes without a terminator: an accented e counts 2, a surrogate pair 6.
// GetStringLength counts units, so the two agree only for plain ASCII without zeros.
jsize JNICALL GetStringUTFLength(JNIEnv *, jstring text)
{
    checkNothingPending("GetStringUTFLength");
    const std::u16string &u = object(text)->units;
    return (jsize)toModifiedUtf8(u.data(), u.size()).size();
}

bool inRange(const Object *s, jsize start, jsize length)
{
    // The signs are tested first, and the sum is formed in size_t, where two large jsize values
    // cannot overflow as they would in 32-bit signed arithmetic. An empty region at the very end
    // is allowed.
    if (start >= 0 && length >= 0 && (size_t)start + (size_t)length <= s->units.size())
        return true;
    raise("java/lang/StringIndexOutOfBoundsException", "region");
    return false;
}

// Copies bare units without a terminator. Out of range, the buffer stays untouched and the
// exception is the only sign of it.
void JNICALL GetStringRegion(JNIEnv *, jstring text, jsize start, jsize length, jchar *buffer)
{
    checkNothingPending("GetStringRegion");
    const Object *s = object(text);
    if (inRange(s, start, length))
        memcpy(buffer, s->units.data() + start, (size_t)length * sizeof(jchar));
}

// Start and length count units while the buffer receives bytes, up to three for each unit, and
// here a terminator as well. The caller needs room for 3 * length + 1 bytes in the worst case.
void JNICALL GetStringUTFRegion(JNIEnv *, jstring text, jsize start, jsize length, char *buffer)
{
    checkNothingPending("GetStringUTFRegion");
    const Object *s = object(text);
    if (!inRange(s, start, length))
        return;
    std::string bytes = toModifiedUtf8(s->units.data() + start, (size_t)length);
    memcpy(buffer, bytes.c_str(), bytes.size() + 1);
}

// The copy belongs to the caller until ReleaseStringChars frees it. It has one extra unit for a
// terminating zero.
const jchar *JNICALL GetStringChars(JNIEnv *, jstring text, jboolean *isCopy)
{
    checkNothingPending("GetStringChars");
    const std::u16string &u = object(text)->units;
    auto *copy = static_cast<jchar *>(malloc((u.size() + 1) * sizeof(jchar)));
    if (!copy)
        return nullptr;
    memcpy(copy, u.data(), u.size() * sizeof(jchar));
    copy[u.size()] = 0;
    if (isCopy)
        *isCopy = JNI_TRUE;
    return copy;
}

// Makes no check for a pending exception, since JNI allows the release functions to be called
// while one is pending.
void JNICALL ReleaseStringChars(JNIEnv *, jstring, const jchar *chars)
{
    free(const_cast<jchar *>(chars));
}

const char *JNICALL GetStringUTFChars(JNIEnv *, jstring text, jboolean *isCopy)
{
    checkNothingPending("GetStringUTFChars");
    const std::u16string &u = object(text)->units;
    std::string bytes = toModifiedUtf8(u.data(), u.size());
    char *copy = static_cast<char *>(malloc(bytes.size() + 1));
    if (copy)
        memcpy(copy, bytes.c_str(), bytes.size() + 1);
    if (isCopy)
        *isCopy = JNI_TRUE;
    return copy;
}

void JNICALL ReleaseStringUTFChars(JNIEnv *, jstring, const char *chars)
{
    free(const_cast<char *>(chars));
}

// Checks every entry before recording the first, so a refused registration leaves neither a record
// line nor a stored function behind.
jint JNICALL RegisterNatives(JNIEnv *, jclass cls, const JNINativeMethod *natives, jint count)
{
    checkNothingPending("RegisterNatives");
    const Object *c = object(cls);
    // Scripts name the class without its package: com/orka/vela/task/ServerTaskManager is looked
    // up as ServerTaskManager. For a name without a slash, npos + 1 is 0 and the whole name is
    // used.
    std::string className = c ? c->name.substr(c->name.rfind('/') + 1) : "(null)";
    if (script().failingNatives.count(className)) {
        raise("java/lang/NoSuchMethodError", "natives of " + className);
        return JNI_ERR;
    }
    for (jint i = 0; i < count; i++) {
        const JNINativeMethod &n = natives[i];
        bool declared = false;
        for (const NativeDeclaration *d = nativeDeclarations; d->cls; d++)
            declared = declared || (d->cls == c && strcmp(d->name, n.name) == 0 && strcmp(d->signature, n.signature) == 0);
        if (!declared) {
            raise("java/lang/NoSuchMethodError", n.name ? n.name : "(null)");
            return JNI_ERR;
        }
    }
    for (jint i = 0; i < count; i++) {
        record("natives " + className + " " + natives[i].name + " " + natives[i].signature);
        // Only the profile's log function is kept for calling. The other natives are recorded, but
        // their pointers are not stored.
        if (c == &profileClass && strcmp(natives[i].name, "addInLogMessageText") == 0)
            profileLogNative = natives[i].fnPtr;
    }
    return JNI_OK;
}

jint JNICALL PushLocalFrame(JNIEnv *, jint)
{
    checkNothingPending("PushLocalFrame");
    return JNI_OK;
}

// Frames release nothing here, so the result can be handed back as the same handle.
jobject JNICALL PopLocalFrame(JNIEnv *, jobject result)
{
    return result;
}

void JNICALL DeleteLocalRef(JNIEnv *, jobject)
{
}

jint JNICALL EnsureLocalCapacity(JNIEnv *, jint)
{
    return JNI_OK;
}

// Global and local references are the same address, which is also why IsSameObject can compare the
// two handles directly.
jobject JNICALL NewGlobalRef(JNIEnv *, jobject obj)
{
    return obj;
}

void JNICALL DeleteGlobalRef(JNIEnv *, jobject)
{
}

jboolean JNICALL IsSameObject(JNIEnv *, jobject a, jobject b)
{
    return a == b ? JNI_TRUE : JNI_FALSE;
}

// Leaves the exception pending, as ExceptionCheck does; ExceptionDescribe and ExceptionClear are
// what end it.
jthrowable JNICALL ExceptionOccurred(JNIEnv *)
{
    return reinterpret_cast<jthrowable>(pending);
}

jboolean JNICALL ExceptionCheck(JNIEnv *)
{
    return pending ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionDescribe(JNIEnv *)
{
    if (!pending)
        return;
    fprintf(stderr, "Exception in thread \"main\" %s\n", pending->name.c_str());
    fflush(stderr);
    record("describe " + pending->name);
    // Describing an exception also clears it, as JNI specifies, so calls after this one are not
    // recorded as made under a pending exception.
    pending = nullptr;
}

void JNICALL ExceptionClear(JNIEnv *)
{
    pending = nullptr;
}

/* Every other slot: the number of the function, and the end of the process. */
template <size_t N>
jint JNICALL unexpected(JNIEnv *)
{
    char text[64];
    snprintf(text, sizeof text, "unexpected JNI function %zu", N);
    record(text);
    fprintf(stderr, "scripted jvm: %s\n", text);
    fflush(stderr);
    // Ends the process with code 70, after the record and stderr have received the number.
    ExitProcess(70);
}

// Treats the table as a plain run of pointers, the reserved ones included, so the number reported
// is the index from the table's start.
constexpr size_t kSlots = sizeof(JNINativeInterface_) / sizeof(void *);

template <size_t... N>
void fillUnexpected(void **slots, std::index_sequence<N...>)
{
    ((slots[N] = reinterpret_cast<void *>(&unexpected<N>)), ...);
}

JNINativeInterface_ makeTable()
{
    JNINativeInterface_ t;
    // Must come first: it writes every slot, and the assignments below then replace those that are
    // implemented. A function added to this file stays out of reach until it is assigned here too.
    fillUnexpected(reinterpret_cast<void **>(&t), std::make_index_sequence<kSlots>());
    t.reserved0 = t.reserved1 = t.reserved2 = t.reserved3 = nullptr;
    t.GetVersion = GetVersion;
    t.FindClass = FindClass;
    t.GetObjectClass = GetObjectClass;
    t.GetMethodID = GetMethodID;
    t.GetStaticMethodID = GetStaticMethodID;
    t.CallObjectMethodV = CallObjectMethodV;
    t.CallVoidMethodV = CallVoidMethodV;
    t.CallStaticObjectMethodV = CallStaticObjectMethodV;
    t.CallStaticVoidMethodV = CallStaticVoidMethodV;
    t.NewObjectV = NewObjectV;
    t.NewObjectArray = NewObjectArray;
    t.NewStringUTF = NewStringUTF;
    t.NewString = NewString;
    t.GetStringLength = GetStringLength;
    t.GetStringUTFLength = GetStringUTFLength;
    t.GetStringRegion = GetStringRegion;
    t.GetStringUTFRegion = GetStringUTFRegion;
    t.GetStringChars = GetStringChars;
    t.ReleaseStringChars = ReleaseStringChars;
    t.GetStringUTFChars = GetStringUTFChars;
    t.ReleaseStringUTFChars = ReleaseStringUTFChars;
    t.RegisterNatives = RegisterNatives;
    t.PushLocalFrame = PushLocalFrame;
    t.PopLocalFrame = PopLocalFrame;
    t.DeleteLocalRef = DeleteLocalRef;
    t.EnsureLocalCapacity = EnsureLocalCapacity;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.IsSameObject = IsSameObject;
    t.ExceptionOccurred = ExceptionOccurred;
    t.ExceptionCheck = ExceptionCheck;
    t.ExceptionDescribe = ExceptionDescribe;
    t.ExceptionClear = ExceptionClear;
    return t;
}

const JNINativeInterface_ table = makeTable();
// A single environment for the whole process, which holds no more than the pointer to the table.
// The two attach functions and GetEnv give the same one to every thread.
JNIEnv_ env{&table};

// Only recorded. The objects, the pending exception and the stored native stay as they are.
jint JNICALL DestroyJavaVM(JavaVM *)
{
    record("call DestroyJavaVM");
    return JNI_OK;
}

// Succeeds for any version asked for and on any thread, attached or not.
jint JNICALL GetEnv(JavaVM *, void **penv, jint)
{
    *penv = &env;
    return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM *, void **penv, void *)
{
    *penv = &env;
    return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM *)
{
    return JNI_OK;
}

// Filled by position: three reserved entries, then destroy, attach, detach, GetEnv and attaching
// as a daemon, which shares the ordinary attach.
const JNIInvokeInterface_ invokeTable = {nullptr, nullptr, nullptr, DestroyJavaVM, AttachCurrentThread, DetachCurrentThread,
                                         GetEnv, AttachCurrentThread};
JavaVM_ vm{&invokeTable};

}  // namespace

// The way to the environment from outside the unnamed namespace; play uses it as well for the
// environment it passes to the log native.
JNIEnv *environment()
{
    return &env;
}

JavaVM *virtualMachine()
{
    return &vm;
}

}  // namespace scripted
