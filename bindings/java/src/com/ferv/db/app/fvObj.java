package com.ferv.db.app;

import com.ferv.db.iapp.Persistent;

/** The base class of persistent Java classes. */
public class fvObj implements Persistent {}
