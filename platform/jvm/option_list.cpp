/*
 * option_list.cpp - translates the caller's whole option list; nothing of a
 * failed translation is left behind and no exception leaves it.
 */
#include "dialect.h"

#include <cstdio>
#include <new>

jint TranslateJvmOptions(const JavaVMOption *options, jint count, JvmOptionList &out) noexcept
{
    out.clear();
    if (count < 0 || (count > 0 && options == nullptr)) return JNI_EINVAL;
    jint rc = JNI_OK;
    try {
        for (jint i = 0; i < count && rc == JNI_OK; ++i) {
            // Handed on, a missing text would crash the JVM's parser.
            if (options[i].optionString == nullptr) {
                fprintf(stderr, "jvm: JVM option %d has no text\n", static_cast<int>(i + 1));
                rc = JNI_EINVAL;
                break;
            }
            rc = TranslateOption(options[i].optionString, options[i].extraInfo, 0, out);
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "jvm: out of memory translating the JVM options\n");
        rc = JNI_ENOMEM;
    }
    if (rc != JNI_OK) JvmOptionList().swap(out);
    return rc;
}
