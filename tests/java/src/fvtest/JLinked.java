package fvtest;

import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.db.app.fvObj;

/** The Java class of JLinked: a number and two associations to JItem. */
public class JLinked extends fvObj {
    public int label;
    public ToOneRelationship item;
    public ToManyRelationship items;
}
