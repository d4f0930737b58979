/*
 * Runs one filter pass without the window. It takes the data folder's lock, loads the data files,
 * filters a snapshot of the state, prints the verdict lines of a session that finished to out, and
 * writes each problem to err as one "kestrova: " line. The result is kExitBusy, kExitFailed or
 * kExitDone. ValidUtf8 turns each byte that does not begin a well-formed UTF-8 sequence into
 * U+FFFD, so all text written is UTF-8.
 */
#include "app/run_once.h"

#include <ostream>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/instance_lock.h"
#include "filter/filter_run.h"

namespace kestrova {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    // The byte is read as unsigned so that comparisons against 0x80 and above still hold where
    // char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 fall through to the final else and give 0, as do continuation bytes 0x80
    // to 0xBF and everything from 0xF5 up.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected. For example, a lone 0xE2 as the
    // last byte gives 0.
    if (i + length > text.size()) return 0;
    // Only the second byte has the narrowed range. Later bytes just need to be continuation bytes:
    // E0 9F 80 gives 0 because 0x9F is below 0xA0.
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// The folder path and the server's reply may hold any bytes, so the message passes through
// ValidUtf8 first.
void Fail(std::ostream& err, const std::string& text) { err << "kestrova: " << ValidUtf8(text) << '\n'; }

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            // This is U+FFFD in UTF-8. Only one byte is skipped, so "a\xFFb" becomes "a", EF BF
            // BD, "b", and decoding resumes at the next byte.
            valid += "\xEF\xBF\xBD";
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    return valid;
}

int RunOnce(const RunOnceOptions& options, std::ostream& out, std::ostream& err) {
    try {
        // The lock stays in scope until the function returns, across loading, the run and
        // ApplyRunResult.
        const std::optional<InstanceLock> lock = InstanceLock::TryAcquire(options.dataDir);
        if (!lock) {
            Fail(err, "the data folder " + options.dataDir + " is in use by another Kestrova");
            return kExitBusy;
        }
        AppState state(DataFiles::In(options.dataDir));
        LoadDataFiles(state);
        // This is set after loading, so it overrides the operation mode read from the files for
        // this run.
        if (options.readOnly) state.user.operationMode = 1;

        RunControl control;
        const RunResult result = RunFilter(TakeSnapshot(state), control);
        if (result.reach == RunResult::Reach::NotConnected) {
            // The server's login reply is added only when there was one.
            Fail(err, result.loginReply.empty() ? "Not Connected" : "Not Connected: " + result.loginReply);
            return kExitFailed;
        }
        // A session that did not reach its end was dropped without QUIT, so
        // the server deleted nothing: its lines are not printed.
        if (result.reach == RunResult::Reach::Filtered) {
            for (const RunMessage& message : result.shown) out << ValidUtf8(message.line) << '\n';
            out.flush();
            // The deletions stand either way; only their listing was lost.
            if (!out) Fail(err, "the verdict lines could not be written");
        }
        // An ApplyRunResult error and unjudged messages each set kExitFailed, but both are still
        // reported.
        int code = kExitDone;
        try {
            ApplyRunResult(state, result);  // the stamp purge, and the run's error
        } catch (const std::exception& error) {
            Fail(err, error.what());
            code = kExitFailed;
        }
        if (result.notJudged > 0) {
            Fail(err, std::to_string(result.notJudged) + " message(s) could not be judged and were left on the server");
            code = kExitFailed;
        }
        return code;
    } catch (const std::exception& error) {
        Fail(err, error.what());
        return kExitFailed;
    }
}

}  // namespace kestrova
