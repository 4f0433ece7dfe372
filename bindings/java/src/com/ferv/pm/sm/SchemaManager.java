package com.ferv.pm.sm;

import java.lang.reflect.Field;

/** Tells the native half about Java classes and their fields. */
public final class SchemaManager {
    private SchemaManager() {}

    private static Field field(String className, String memberName) {
        try {
            return Class.forName(className).getDeclaredField(memberName);
        } catch (ClassNotFoundException | NoSuchFieldException e) {
            return null;
        }
    }

    /** The field's type: a class name with "/" separators, or an array's JNI signature; null without such a field. */
    public static String cpp_getFieldSignature(String className, String memberName) {
        Field f = field(className, memberName);
        if (f == null) return null;
        // Class.getName gives an array's JNI signature with dots.
        return f.getType().getName().replace('.', '/');
    }

    /** The class or interface the referenced objects must be instances of, or null for none. */
    public static String cpp_getInterfaceSignatureOrNull(String className, String memberName) {
        return null;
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

    /** The Java class name of a persistent class name. */
    public static String qualifiedNameFor(String persistentName) {
        return persistentName;
    }
}
