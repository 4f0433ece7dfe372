package com.ferv.pm.sm;

import java.lang.reflect.Field;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Tells the native half about Java classes and their fields while it builds
 * a class map: the Java type of the field that stands for a persistent
 * member, the class referenced objects must be instances of, the element
 * type of an array field, and the Java class of a persistent class.
 */
public final class SchemaManager {
    private SchemaManager() {}

    private static final Map<String, String> javaNames = new ConcurrentHashMap<>();
    private static final Map<String, String> restrictions = new ConcurrentHashMap<>();

    /** The Java class (dotted name) that stands for the persistent class of that name. */
    public static void register(String persistentName, String javaName) {
        javaNames.put(persistentName, javaName);
    }

    /** Objects referenced by the member of the class must be instances of type (dotted). */
    public static void restrict(String className, String memberName, String type) {
        restrictions.put(className + "#" + memberName, type);
    }

    /** The field of that name declared by the class or by one of its superclasses; null for none. */
    private static Field field(String className, String memberName) {
        Class<?> c;
        try {
            c = Class.forName(className);
        } catch (ClassNotFoundException e) {
            return null;
        }
        for (; c != null; c = c.getSuperclass()) {
            try {
                return c.getDeclaredField(memberName);
            } catch (NoSuchFieldException e) {
                // Declared further up, if at all.
            }
        }
        return null;
    }

    /** The field's type: a class name with "/" separators, or an array's JNI signature; null without such a field. */
    public static String cpp_getFieldSignature(String className, String memberName) {
        Field f = field(className, memberName);
        if (f == null) return null;
        Class<?> t = f.getType();
        if (t.isPrimitive()) return primitiveSignature(t);
        // Class.getName gives an array's JNI signature with dots.
        return t.getName().replace('.', '/');
    }

    private static String primitiveSignature(Class<?> t) {
        if (t == boolean.class) return "Z";
        if (t == byte.class) return "B";
        if (t == char.class) return "C";
        if (t == short.class) return "S";
        if (t == int.class) return "I";
        if (t == long.class) return "J";
        if (t == float.class) return "F";
        return "D";
    }

    /** The class or interface (JNI form) the referenced objects must be instances of, or null for none. */
    public static String cpp_getInterfaceSignatureOrNull(String className, String memberName) {
        String type = restrictions.get(className + "#" + memberName);
        return type == null ? null : type.replace('.', '/');
    }

    /** The type number of an array field's element type. */
    public static long cpp_typeNforFieldType(String className, String memberName) {
        Field f = field(className, memberName);
        if (f == null || !f.getType().isArray()) return 0;
        Class<?> element = f.getType().getComponentType();
        while (element.isArray()) element = element.getComponentType();
        if (element == String.class) return 5013;
        if (element == java.sql.Time.class) return 9109;
        if (element == java.sql.Timestamp.class) return 9110;
        if (java.util.Date.class.isAssignableFrom(element)) return 9108;
        return 0;
    }

    /** The Java class name (dotted) of a persistent class name; the name itself when none was registered. */
    public static String qualifiedNameFor(String persistentName) {
        String name = javaNames.get(persistentName);
        return name != null ? name : persistentName;
    }
}
