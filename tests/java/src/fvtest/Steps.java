package fvtest;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** The steps of an end-to-end test, each run in a process of its own. */
final class Steps {
    private Steps() {}

    /**
     * The command that runs mainClass with the given arguments in a new
     * virtual machine with this one's library and class paths, JNI checks on.
     */
    static List<String> jvm(Class<?> mainClass, String... args) {
        List<String> command = new ArrayList<>(List.of(
            ProcessHandle.current().info().command().orElse("java"), "-Xcheck:jni",
            "-Djava.library.path=" + System.getProperty("java.library.path"),
            "-cp", System.getProperty("java.class.path"), mainClass.getName()));
        command.addAll(List.of(args));
        return command;
    }

    /** Runs a step to its end; see {@link #run(String, List, String)}. */
    static String run(String what, List<String> command) throws Exception {
        return run(what, command, null);
    }

    /**
     * Runs a step, echoing its lines marked with what, and answers its
     * output; killed as soon as it prints killAt when that is not null, else
     * "errors: exit N" is added when it failed. "JNI misuse reported" is added
     * when the virtual machine's JNI checks complained.
     */
    static String run(String what, List<String> command, String killAt) throws Exception {
        Process p = new ProcessBuilder(new ArrayList<>(command)).redirectErrorStream(true).start();
        StringBuilder out = new StringBuilder();
        try (BufferedReader r = new BufferedReader(
                 new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null;) {
                System.out.println("  [" + what + "] " + line);
                out.append(line).append('\n');
                if (killAt != null && line.equals(killAt)) {
                    p.destroyForcibly();
                    break;
                }
            }
        }
        if (p.waitFor() != 0 && killAt == null)
            out.append("errors: exit ").append(p.exitValue()).append('\n');
        if (out.indexOf("WARNING in native") >= 0 || out.indexOf("FATAL ERROR") >= 0)
            out.append("JNI misuse reported\n");
        return out.toString();
    }
}
