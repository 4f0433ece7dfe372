package fvtest;

import com.ferv.pm.Binding;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * The smallest program against the native half: the virtual machine loads
 * libfvjni (with the kernel behind it) and calls its natives. In a
 * sanitized build the library loads only after the sanitizers' run-times,
 * which the test preloads: the process then has them mapped.
 */
public final class PreloadTest {
    public static void main(String[] args) throws Exception {
        Check check = new Check();
        boolean sanitized = args.length > 0 && args[0].equals("sanitized");
        if (sanitized) {
            String maps = new String(Files.readAllBytes(Paths.get("/proc/self/maps")));
            check.that(maps.contains("libasan.so"), "the address sanitizer's run-time is loaded");
            check.that(maps.contains("libubsan.so"), "the undefined-behaviour sanitizer's run-time is loaded");
        }
        check.equal(6, Binding.getBuildVersion(), "build version");
        check.equal(6, Binding.getInterfaceVersion(), "interface version");
        String maps = new String(Files.readAllBytes(Paths.get("/proc/self/maps")));
        check.that(maps.contains("libfvjni.so") && maps.contains("libfv.so"),
                   "libfvjni and libfv are loaded");
        check.finish();
    }
}
