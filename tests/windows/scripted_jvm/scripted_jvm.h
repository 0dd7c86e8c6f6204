/*
 * scripted_jvm.h - a JVM for the Windows tests of nvela: a jvm.dll that
 * answers the JNI calls the container makes and plays the Java side (profile,
 * launcher, task manager) as a small script says, writing down what it
 * received. There is no Windows JVM to test with on this machine; this is not
 * one, and it is never shipped.
 *
 * Script (the file named by SCRIPTED_JVM_SCRIPT; one directive a line, "#"
 * comments; every directive is optional):
 *     create N                 JNI_CreateJavaVM answers N (0: a JVM)
 *     stock                    a stock JDK's JVM: it refuses the host JVM's dialect
 *                              (-Xrs:all, -Xdisablejavadump, -Xoptionsfile=) as
 *                              OpenJDK 17 does, "Unrecognized option" and JNI_ERR,
 *                              unless ignoreUnrecognized is set; it reads the
 *                              options in the ANSI code page (recorded in UTF-8)
 *     queue NAME               getMQName's answer (default VELA); "queue" alone: null
 *     missing-class NAME       FindClass of NAME fails (NoClassDefFoundError)
 *     missing-method NAME      GetMethodID/GetStaticMethodID of NAME fail (NoSuchMethodError)
 *     natives-fail CLASS       RegisterNatives on CLASS fails (NoSuchMethodError)
 *     returns-null METHOD      METHOD answers null
 *     throws METHOD MESSAGE    METHOD leaves an IllegalStateException pending
 *     log TEXT                 the profile's constructor logs TEXT through its native
 *
 * Record (the file named by SCRIPTED_JVM_RECORD), one line per event:
 *     library PATH             the jvm.dll the container loaded
 *     version 0x00010002 / ignoreUnrecognized 0 / option TEXT [+hook]
 *     call METHOD [ARGUMENTS]  every Java method the container called
 *     call processCommand N [TEXT]   N UTF-16 units, TEXT in UTF-8
 *     natives CLASS NAME SIGNATURE   one line per native registered
 *     describe CLASS: MESSAGE  an exception the container had described
 *     jni-check FUNCTION       a JNI function called with an exception pending
 *     unexpected JNI function N      a function this JVM does not play (the process ends, 70)
 */
#ifndef TESTS_WINDOWS_SCRIPTED_JVM_H
#define TESTS_WINDOWS_SCRIPTED_JVM_H

#include <jni.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace scripted {

struct Script {
    jint createResult = 0;
    bool stock = false;
    bool queueNull = false;
    std::string queueName = "VELA";
    std::set<std::string> missingClasses;
    std::set<std::string> missingMethods;
    std::set<std::string> failingNatives;
    std::set<std::string> nullResults;
    std::map<std::string, std::string> throwing; /* method -> message */
    std::vector<std::string> profileLogs;
};

/* The script, read once from SCRIPTED_JVM_SCRIPT. */
const Script &script();
/* Appends one line to the record. */
void record(const std::string &line);

/* The JNI environment and the JavaVM of this process. */
JNIEnv *environment();
JavaVM *virtualMachine();

}  // namespace scripted

#endif
