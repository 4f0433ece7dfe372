package com.ferv.pm;

import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;

/**
 * Keeps Java objects in a federated database for one session: each Java
 * class registered with its persistent class gets a native class map, and
 * every object stored or fetched is remembered under its identifier, so
 * that one persistent object is one Java object within the persistor.
 *
 * Storing an object that has no identifier yet creates its persistent
 * object next to the persistor's place (an object, container or database)
 * and writes its fields there; a field that refers to another Java object
 * that has none yet stores that one the same way first (the native write
 * calls back into cpp_provideConnectionIdFor, which calls the natives
 * again). Fetching an identifier not met before makes a Java object of the
 * registered class without running its constructors and reads its fields
 * from the persistent object; references among fetched objects are fetched
 * as they are met.
 */
public class ObjectPersistor extends fvObjPersistor {
    private final int session;
    private final ErrorManager errors;
    private long near;
    private final Map<Class<?>, Long> classMaps = new HashMap<>();
    private final Map<Class<?>, Long> typeOfClass = new HashMap<>();
    private final Map<Long, Class<?>> classOfType = new HashMap<>();
    private final Map<Long, Object> objects = new HashMap<>();
    private final Map<Object, Long> ids = new IdentityHashMap<>();
    private final List<String> fetchErrors = new ArrayList<>();

    /** A persistor of the session; new objects go next to near (an identifier). */
    public ObjectPersistor(int session, ErrorManager errors, long near) {
        this.session = session;
        this.errors = errors;
        this.near = near;
    }

    /** New objects go next to near from now on. */
    public void setNear(long near) {
        this.near = near;
    }

    /**
     * Maps cls onto the persistent class of that name and type number; the
     * class map's address (0 when it could not be made).
     */
    public long register(Class<?> cls, String persistentName, long typeN) {
        com.ferv.pm.sm.SchemaManager.register(persistentName, cls.getName());
        long map = ExternalInterface.jSchemaManager_createClassMap(session, errors, typeN,
                                                                   persistentName, cls.getName(),
                                                                   cls);
        if (map != 0) {
            classMaps.put(cls, map);
            typeOfClass.put(cls, typeN);
            classOfType.put(typeN, cls);
        }
        return map;
    }

    /** The class map of a registered class, 0 for none. */
    public long classMap(Class<?> cls) {
        Long map = classMaps.get(cls);
        return map == null ? 0 : map;
    }

    /** Deletes the class maps; the persistor forgets its objects. */
    public void close() {
        for (long map : classMaps.values())
            ExternalInterface.jSchemaManager_deleteClassMap(session, errors, map);
        classMaps.clear();
        objects.clear();
        ids.clear();
    }

    /** The object's identifier, storing it first when it has none. */
    public long store(Object object) {
        return cpp_provideConnectionIdFor(object);
    }

    /** Writes the fields of an object that has an identifier again. */
    public void update(Object object) {
        Long id = ids.get(object);
        if (id == null) {
            store(object);
            return;
        }
        write(id, object);
    }

    // The object is taken for update first: the maps write into the open
    // object as it is.
    private void write(long id, Object object) {
        ExternalInterface.jfvObj_update(session, errors, id);
        ExternalInterface.jfvObj_writeBuffer(session, errors, id, classMap(object.getClass()),
                                             object, this);
    }

    /** The Java object of the identifier, fetched when not met before; null for none. */
    public Object fetch(long id) {
        return cpp_provideObj(id);
    }

    /** Reads the object's fields from its persistent object again, through a filter. */
    public void refresh(Object object, String[] filter, boolean useRegex, int checkReferences) {
        Long id = ids.get(object);
        if (id == null) return;
        ExternalInterface.jfvObj_readBuffer(session, errors, id, classMap(object.getClass()),
                                            object, filter, useRegex, checkReferences, this);
    }

    /** The identifier the persistor knows the object by, 0 for none. */
    public long idOf(Object object) {
        Long id = ids.get(object);
        return id == null ? 0 : id;
    }

    /** The fetch errors reported so far, one message each. */
    public List<String> fetchErrors() {
        return new ArrayList<>(fetchErrors);
    }

    /** Gives the object's relationship fields their relationship objects and managers. */
    public void populateRelationships(Object object) {
        ExternalInterface.jfvObj_populateRelationship(session, errors, object,
                                                      classMap(object.getClass()),
                                                      ToManyRelationship.class,
                                                      ToOneRelationship.class);
    }

    private void remember(long id, Object object) {
        objects.put(id, object);
        ids.put(object, id);
    }

    @Override
    public long cpp_provideConnectionIdFor(Object object) {
        if (object == null) return 0;
        Long known = ids.get(object);
        if (known != null) return known;
        Long typeN = typeOfClass.get(object.getClass());
        if (typeN == null) return 0;
        long id = ExternalInterface.jfvObj_createNearObj(session, errors, typeN, near);
        if (id == 0 || id == -1) return 0;
        // Remembered before its fields are written: a cycle back to it finds it.
        remember(id, object);
        write(id, object);
        return id;
    }

    @Override
    public long cpp_provideConnectionIdForObject(Object value, long typeN) {
        Long known = ids.get(value);
        if (known != null) return known;
        long id = ExternalInterface.jfvObj_createNearObj(session, errors, typeN, near);
        if (id == 0 || id == -1) return 0;
        remember(id, value);
        return id;
    }

    @Override
    public Object cpp_internObject(Object value, long id) {
        Object known = objects.get(id);
        if (known != null && known.getClass() == value.getClass()) return known;
        remember(id, value);
        return value;
    }

    @Override
    public Object cpp_provideObj(long id) {
        Object known = objects.get(id);
        if (known != null) return known;
        long typeN = ExternalInterface.jfvObj_typeN(session, errors, id);
        Class<?> cls = classOfType.get(typeN);
        if (cls == null) return null;
        Object object = ExternalInterface.jSessionPersistor_fvAllocObject(cls);
        remember(id, object);
        ExternalInterface.jfvObj_readBuffer(session, errors, id, classMap(cls), object,
                                            new String[0], false, 0, this);
        return object;
    }

    @Override
    public Object cpp_provideCont(long id) {
        return objects.get(id);
    }

    @Override
    public void cpp_registerFetchError(String memberName, int db, int oc, int page, int slot,
                                       long unused, int[] indexes, String message) {
        fetchErrors.add(message);
    }
}
