package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.fvObjPersistor;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;

/**
 * A persistor for tests: a Java value (string, date, array) gets a new
 * persistent object of the asked type beside {@link #near}, made once per
 * Java object; persistent Java objects are those {@link #register}ed.
 * Remembers every value it was asked about and every fetch error.
 */
public final class StoringPersistor extends fvObjPersistor {
    private final int session;
    private final ErrorManager errors;
    public long near;
    private final Map<Object, Long> values = new IdentityHashMap<>();
    private final Map<Object, Long> ids = new IdentityHashMap<>();
    private final Map<Long, Object> objects = new HashMap<>();
    public final List<Object> asked = new ArrayList<>();
    public final List<String> fetchErrors = new ArrayList<>();
    /** Run once, before the object of the identifier is provided. */
    public final Map<Long, Runnable> beforeProvide = new HashMap<>();

    public StoringPersistor(int session, ErrorManager errors, long near) {
        this.session = session;
        this.errors = errors;
        this.near = near;
    }

    /** Makes object the Java object of the persistent object id. */
    public void register(Object object, long id) {
        ids.put(object, id);
        objects.put(id, object);
    }

    /** Gives value the persistent object made for another value before. */
    public void reuse(Object value, Object before) {
        values.put(value, values.get(before));
    }

    /** The identifier made for a value, 0 when none was. */
    public long idOf(Object value) {
        Long id = values.get(value);
        return id == null ? 0 : id;
    }

    @Override
    public long cpp_provideConnectionIdForObject(Object value, long typeN) {
        asked.add(value);
        Long known = values.get(value);
        if (known != null) return known;
        long id = ExternalInterface.jfvObj_createNearObj(session, errors, typeN, near);
        values.put(value, id);
        return id;
    }

    @Override
    public long cpp_provideConnectionIdFor(Object object) {
        Long id = ids.get(object);
        return id == null ? 0 : id;
    }

    @Override
    public Object cpp_provideObj(long id) {
        Runnable before = beforeProvide.remove(id);
        if (before != null) before.run();
        return objects.get(id);
    }

    @Override
    public Object cpp_internObject(Object object, long id) {
        return object;
    }

    @Override
    public void cpp_registerFetchError(String member, int db, int oc, int page, int slot,
                                       long zero, int[] indexes, String message) {
        StringBuilder b = new StringBuilder(member).append(" #").append(db).append('-').append(oc)
            .append('-').append(page).append('-').append(slot).append(" at");
        if (indexes != null)
            for (int i : indexes) b.append(' ').append(i);
        fetchErrors.add(b.append(": ").append(message).toString());
    }
}
