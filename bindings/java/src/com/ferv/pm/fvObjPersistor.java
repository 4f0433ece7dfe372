package com.ferv.pm;

import java.lang.reflect.Array;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.Map;

/**
 * Turns identifiers (as the native half passes them, one long) into Java
 * objects and back, and takes the errors of fetching objects.
 */
public class fvObjPersistor {
    private final Map<Long, Object> objects = new HashMap<>();
    private final Map<Object, Long> ids = new IdentityHashMap<>();

    public void cpp_registerFetchError(String className, int db, int oc, int page, int slot,
                                       long typeN, int[] path, String message) {
        System.err.println("fetch error: " + className + " #" + db + "-" + oc + "-" + page + "-"
                           + slot + " (" + typeN + "): " + message);
    }

    public long cpp_provideConnectionIdFor(Object object) {
        Long id = ids.get(object);
        return id == null ? 0 : id;
    }

    public Object cpp_provideObj(long id) {
        return objects.get(id);
    }

    public Object cpp_provideCont(long id) {
        return objects.get(id);
    }

    public Object cpp_internObject(Object object, long id) {
        Object known = objects.putIfAbsent(id, object);
        if (known != null) return known;
        ids.put(object, id);
        return object;
    }

    public long cpp_provideConnectionIdForObject(Object object, long id) {
        Long known = ids.get(object);
        if (known != null) return known;
        cpp_internObject(object, id);
        return id;
    }

    public Object cpp_provideArrayObject(Class<?> elementClass, int length, long id) {
        return Array.newInstance(elementClass, length);
    }

    public Object cpp_provideArrayObject(Class<?> elementClass, int[] dimensions, long id) {
        return Array.newInstance(elementClass, dimensions);
    }
}
